"""Prints each member of the zip archives named as arguments as "<name> <method> <crc32 of its
bytes>", in archive order, with an empty line after each archive."""
import sys
import zipfile
import zlib

for path in sys.argv[1:]:
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            data = archive.read(info)
            print(info.filename, info.compress_type, format(zlib.crc32(data), "08x"))
    print()
