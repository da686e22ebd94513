// A gzip-encoded body of `size` zero bytes: a few kilobytes on the wire for megabytes once
// inflated, the shape of an answer that tries to fill the disk or the memory of its reader.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <string>
#include <vector>

namespace norv {

inline std::string gzippedZeros(std::size_t size) {
    z_stream stream{};
    // 15 + 16: a gzip header and trailer around the deflate stream.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> zeros(1 << 20, 0), out(1 << 16);
    std::string body;
    std::size_t left = size;
    int flush = Z_NO_FLUSH;
    do {
        std::size_t piece = std::min(left, zeros.size());
        left -= piece;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(piece);
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            body.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return body;
}

}  // namespace norv
