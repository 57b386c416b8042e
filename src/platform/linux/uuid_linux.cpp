#include "platform/uuid.hpp"

#include <uuid/uuid.h>

namespace quorvane {

std::string new_uuid() {
    uuid_t bytes;
    uuid_generate_random(bytes);
    char text[37];
    uuid_unparse_lower(bytes, text);
    return std::string(text, 36);
}

std::string new_uuid_hex() {
    std::string text = new_uuid();
    std::erase(text, '-');
    return text;
}

}  // namespace quorvane
