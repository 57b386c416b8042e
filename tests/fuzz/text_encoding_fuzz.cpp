// Feeds arbitrary bytes to the text codec, as any file a user opens could hold them: what is
// offered as text and uses one line end comes back byte for byte when saved, what is not text
// is offered as binary, and every text that can be encoded decodes to itself again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/text_encoding.hpp"
#include "fuzz_checks.hpp"

namespace {

using namespace quorvane;
using fuzz::decode_utf8_strictly;
using fuzz::require;

bool strictly_utf8(std::string_view bytes) { return decode_utf8_strictly(bytes).has_value(); }

std::size_t unit_size(Encoding encoding) { return encoding == Encoding::utf16le || encoding == Encoding::utf16be ? 2 : 1; }

// The code units of the content after any mark; a last odd byte of UTF-16 is left out.
std::u16string units_of(std::string_view content, Encoding encoding) {
    std::u16string units;
    const std::size_t size = unit_size(encoding);
    for (std::size_t i = 0; i + size <= content.size(); i += size) {
        const auto first = static_cast<unsigned char>(content[i]);
        if (size == 1) {
            units += static_cast<char16_t>(first);
            continue;
        }
        const auto second = static_cast<unsigned char>(content[i + 1]);
        units += static_cast<char16_t>(encoding == Encoding::utf16be ? (first << 8) | second : (second << 8) | first);
    }
    return units;
}

bool well_formed_utf16(const std::u16string& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] >= 0xDC00 && units[i] <= 0xDFFF) return false;
        if (units[i] >= 0xD800 && units[i] <= 0xDBFF) {
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
            ++i;
        }
    }
    return true;
}

// Whether the content uses one line end throughout (only CR LF or only LF) and holds no lone CR.
bool one_line_end(const std::u16string& units) {
    std::size_t pairs = 0, lone_feeds = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i] == u'\r') {
            if (i + 1 >= units.size() || units[i + 1] != u'\n') return false;
            ++pairs;
            ++i;
        } else if (units[i] == u'\n') {
            ++lone_feeds;
        }
    }
    return pairs == 0 || lone_feeds == 0;
}

bool zeros_at_both_parities(std::string_view bytes) {
    bool even = false, odd = false;
    for (std::size_t i = 0; i < bytes.size() && i < detection_window; ++i) {
        if (bytes[i] == '\0') (i % 2 == 0 ? even : odd) = true;
    }
    return even && odd;
}

std::string_view mark_of(const DetectedEncoding& detected) {
    if (!detected.bom) return {};
    switch (detected.encoding) {
        case Encoding::utf8: return "\xEF\xBB\xBF";
        case Encoding::utf16le: return "\xFF\xFE";
        case Encoding::utf16be: return "\xFE\xFF";
        case Encoding::windows1252: return {};
    }
    return {};
}

// Opening: binary exactly when it must be, and a save of an unchanged text writes the same bytes.
void check_opening(std::string_view bytes) {
    const auto detected = detect_text_encoding(bytes);
    if (!detected) {
        require(zeros_at_both_parities(bytes), "only zero bytes at both parities make a file binary");
        require(!bytes.starts_with("\xEF\xBB\xBF") && !bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF"), "a file with a mark is text");
        return;
    }
    // A byte-order mark decides before any zero byte is looked at.
    require(detected->bom || !zeros_at_both_parities(bytes), "zero bytes at both parities are binary");
    require(bytes.starts_with(mark_of(*detected)), "a detected mark is at the start");

    const auto decoded = decode_text(bytes, *detected);
    require(strictly_utf8(decoded.text), "decoded text is UTF-8");
    require(decoded.text.find('\r') == std::string::npos, "decoded text holds no CR");

    const std::string_view content = bytes.substr(mark_of(*detected).size());
    bool valid = true;
    switch (detected->encoding) {
        case Encoding::utf16le:
        case Encoding::utf16be: valid = content.size() % 2 == 0 && well_formed_utf16(units_of(content, detected->encoding)); break;
        case Encoding::utf8: valid = !detected->bom || strictly_utf8(content); break;
        case Encoding::windows1252: break;
    }
    const bool offered_as_text = decodes_losslessly(bytes, *detected);
    require(offered_as_text == valid, "a file is offered as text exactly when it is valid in its encoding");
    if (!offered_as_text || !one_line_end(units_of(content, decoded.format.encoding))) return;

    const auto saved = encode_text(decoded.text, decoded.format);
    require(saved.has_value(), "an opened text can be saved in its own format");
    require(*saved == bytes, "an opened text is saved byte for byte as it was read");
}

// Saving then opening: every text that encodes decodes to itself, in the format it was saved in.
void check_saving(std::string_view input) {
    if (!strictly_utf8(input)) return;
    std::string text;
    for (char c : input) {
        if (c != '\r') text += c;
    }
    for (Encoding encoding : {Encoding::utf8, Encoding::utf16le, Encoding::utf16be, Encoding::windows1252}) {
        for (bool bom : {false, true}) {
            for (Eol eol : {Eol::crlf, Eol::lf}) {
                const TextFormat format{encoding, bom, eol};
                const auto bytes = encode_text(text, format);
                if (!bytes) {
                    require(encoding == Encoding::windows1252, "only Windows-1252 can refuse a character");
                    require(!bytes.error().message.empty(), "a refusal has a message");
                    continue;
                }
                const DetectedEncoding as_saved{encoding, encoding != Encoding::windows1252 && bom};
                const auto decoded = decode_text(*bytes, as_saved);
                require(decoded.text == text, "decoding what was encoded gives the text back");
                require(decoded.format.encoding == encoding && decoded.format.bom == as_saved.bom, "the encoding and mark come back");
                if (text.find('\n') != std::string::npos) require(decoded.format.eol == eol, "the line end comes back");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_opening(bytes);
    check_saving(bytes);
    return 0;
}
