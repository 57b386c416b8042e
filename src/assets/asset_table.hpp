#pragma once
// The shape of the embedded file table. The table itself is generated at build time from the
// built front end (frontend/embed.mjs writes it into the build folder); assets.cpp reads it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::assets {

struct EmbeddedFile {
    std::string_view path;    // absolute path of the page's origin, as "/index.html"
    std::string_view brotli;  // the file's bytes as one Brotli stream
    std::size_t size;         // the file's length once decompressed
};

// A perfect hash over the paths: the seeded hash of a path picks a bucket, the bucket's
// displacement picks the one slot of `files` that may hold that path.
struct EmbeddedTable {
    std::span<const EmbeddedFile> files;
    std::span<const std::uint32_t> displacements;
    std::uint32_t seed;
    std::string_view script_hash;  // "'sha256-<base64>'" of the built module script
};

extern const EmbeddedTable embedded_table;

}  // namespace quorvane::assets
