/*
 * Takes characters straight from the stream's buffer and sets the stream's state itself, so that
 * callers can loop on the stream it returns.
 */
#include "foundation/text_lines.h"

#include <streambuf>

std::istream& readTextLine(std::istream& stream, std::string& line) {
    line.clear();
    // With true the sentry keeps leading blanks; a stream already at its end fails here, its line
    // left empty.
    const std::istream::sentry sentry(stream, true);
    if (!sentry)
        return stream;
    std::streambuf* buffer = stream.rdbuf();
    using Traits = std::istream::traits_type;
    for (bool first = true;; first = false) {
        const Traits::int_type c = buffer->sbumpc();
        if (Traits::eq_int_type(c, Traits::eof())) {
            stream.setstate(first ? std::ios::eofbit | std::ios::failbit : std::ios::eofbit);
            return stream;
        }
        const char ch = Traits::to_char_type(c);
        if (ch == '\n' || ch == '\r') {
            // The other character of an LF CR or CR LF pair belongs to the same line end.
            const char other = ch == '\n' ? '\r' : '\n';
            // Only peeks: in "a\n\nb" the second LF stays for the next line.
            if (Traits::eq_int_type(buffer->sgetc(), Traits::to_int_type(other)))
                buffer->sbumpc();
            return stream;
        }
        line += ch;
    }
}
