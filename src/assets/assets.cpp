#include "assets/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstdint>
#include <utility>

#include "assets/asset_table.hpp"

namespace quorvane {
namespace {

using assets::EmbeddedFile;
using assets::embedded_table;

// The arithmetic of frontend/embed.mjs, which placed every path with it: FNV-1a over the bytes
// from a seeded start, then the murmur3 finaliser so that the low bits used for the modulo mix
// in every byte.
std::uint32_t mix(std::uint32_t h) {
    h = (h ^ (h >> 16)) * 0x85ebca6bu;
    h = (h ^ (h >> 13)) * 0xc2b2ae35u;
    return h ^ (h >> 16);
}

std::uint32_t hash_path(std::string_view path, std::uint32_t seed) {
    std::uint32_t h = 0x811c9dc5u ^ seed;
    for (const char c : path) {
        h = (h ^ static_cast<unsigned char>(c)) * 0x01000193u;
    }
    return mix(h);
}

// One hash, one candidate, one comparison of the full path.
const EmbeddedFile* lookup(std::string_view path) {
    const auto& table = embedded_table;
    if (table.files.empty() || table.displacements.empty()) {
        return nullptr;
    }
    const std::uint32_t h = hash_path(path, table.seed);
    const std::uint32_t displacement = table.displacements[h % table.displacements.size()];
    const EmbeddedFile& candidate = table.files[mix(h ^ displacement) % table.files.size()];
    return candidate.path == path ? &candidate : nullptr;
}

std::string_view media_type_of(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kinds{{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".png", "image/png"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
    }};
    for (const auto& [extension, type] : kinds) {
        if (path.ends_with(extension)) {
            return type;
        }
    }
    return "application/octet-stream";
}

}  // namespace

Result<Asset> find_asset(std::string_view path) {
    if (path == "/") {
        path = "/index.html";
    }
    const EmbeddedFile* file = lookup(path);
    if (file == nullptr) {
        return fail("Not found: " + std::string(path));
    }
    // The decompressed length is stored with the entry, so the output is allocated once and a
    // stream that would not fill it exactly is a broken build rather than a short answer.
    Asset asset{std::string(file->size, '\0'), media_type_of(path)};
    std::size_t decoded = asset.bytes.size();
    const auto result = BrotliDecoderDecompress(file->brotli.size(), reinterpret_cast<const std::uint8_t*>(file->brotli.data()),
                                                &decoded, reinterpret_cast<std::uint8_t*>(asset.bytes.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file->size) {
        return fail("The embedded file " + std::string(path) + " could not be decompressed.");
    }
    return asset;
}

std::string_view content_security_policy() {
    static const std::string policy =
        "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
        "connect-src 'self'; script-src 'self' " +
        std::string(embedded_table.script_hash) + "; frame-src 'none'";
    return policy;
}

}  // namespace quorvane
