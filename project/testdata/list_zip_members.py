"""Prints each member of a zip archive as "<name> <method> <crc32 of its bytes>" in archive order."""
import sys
import zipfile
import zlib

with zipfile.ZipFile(sys.argv[1]) as archive:
    for info in archive.infolist():
        data = archive.read(info)
        print(info.filename, info.compress_type, format(zlib.crc32(data), "08x"))
