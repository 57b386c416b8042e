#pragma once
// The front end's files, embedded in the executable, and the security policy the page is served
// under. Everything here is a constant of the build: nothing reads the disk or the network.

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quorvane {

struct Asset {
    std::string bytes;            // the file as built, decompressed anew for every lookup
    std::string_view media_type;  // by file kind, as "text/html"
};

// The embedded file at an absolute path of the page's origin; "/" is the page itself,
// "/index.html". Any other path the table does not hold is an error ("Not found: {path}").
Result<Asset> find_asset(std::string_view path);

// The Content-Security-Policy of the page: scripts only from the page's own origin (the built
// module script's hash included), no inline script, no connections and no frames: the bridge is a
// WebKit script message, which carries no frame or origin a frame could be told apart by.
std::string_view content_security_policy();

}  // namespace quorvane
