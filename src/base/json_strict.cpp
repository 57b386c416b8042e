#include "base/json_strict.hpp"

#include <limits>
#include <string>
#include <vector>

#include <fmt/core.h>

namespace quorvane {

namespace {

using nlohmann::json;

// The kind of a reader error without the "last read" excerpt that would quote the file.
std::string error_kind(const std::string& what) {
    std::string kind = what;
    if (auto column = kind.find(", column "); column != std::string::npos) {
        if (auto colon = kind.find(": ", column); colon != std::string::npos) kind = kind.substr(colon + 2);
    }
    if (auto excerpt = kind.find("; last read"); excerpt != std::string::npos) kind.erase(excerpt);
    return kind;
}

// Builds the document like the library's own builder, but notes the first key given twice in an
// object and refuses nesting deeper than its limit.
class StrictBuilder final : public nlohmann::json_sax<json> {
public:
    StrictBuilder(json& root, std::size_t max_depth) : m_root(root), m_max_depth(max_depth) {}

    const std::string& error() const { return m_error; }
    // The path of the first key given twice (as JsonWithRepeat gives it), and how many containers
    // were open around it.
    const std::vector<std::string>& repeated_key() const { return m_repeated_key; }
    std::size_t repeat_level() const { return m_repeat_level; }

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t& name) override {
        // The object being built knows its keys: no set of them is kept beside it.
        if (m_repeated_key.empty() && m_stack.back()->contains(name)) note_repeat(name);
        m_pending_key = std::move(name);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        if (m_error.empty()) m_error = fmt::format("{} at byte {}", error_kind(ex.what()), position);
        return false;
    }

private:
    // Each open object's key in the object around it is looked up only now, so that reading a
    // document without a repeat keeps no copy of them.
    void note_repeat(const std::string& name) {
        for (std::size_t level = 1; level < m_stack.size(); ++level) {
            const json& parent = *m_stack[level - 1];
            if (!parent.is_object()) continue;
            for (auto member = parent.begin(); member != parent.end(); ++member) {
                if (&*member == m_stack[level]) {
                    m_repeated_key.push_back(member.key());
                    break;
                }
            }
        }
        m_repeated_key.push_back(name);
        m_repeat_level = m_stack.size();
    }

    json* place(json value) {
        if (m_stack.empty()) {
            m_root = std::move(value);
            return &m_root;
        }
        json& parent = *m_stack.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        return &(parent[m_pending_key] = std::move(value));
    }

    bool add(json value) {
        place(std::move(value));
        return true;
    }

    bool open(json container) {
        if (m_stack.size() >= m_max_depth) {
            m_error = fmt::format("nesting deeper than {} levels (nesting level {})", m_max_depth, m_stack.size());
            return false;
        }
        m_stack.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        m_stack.pop_back();
        return true;
    }

    json& m_root;
    std::size_t m_max_depth;
    std::vector<json*> m_stack;
    std::string m_pending_key;
    std::vector<std::string> m_repeated_key;
    std::size_t m_repeat_level = 0;
    std::string m_error;
};

// Reads one whole document into the builder's root; the reader's reason when it is no document.
Result<> build(std::string_view text, StrictBuilder& builder) {
    bool ok = json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true);
    if (!ok) return fail(builder.error().empty() ? std::string("unreadable JSON") : builder.error());
    return {};
}

template <class Json>
bool nests_deeper_than_the_reader(const Json& value) {
    // Each container waiting to be looked into, with its depth (1 for the value itself).
    std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [container, depth] = pending.back();
        pending.pop_back();
        if (!container->is_structured()) continue;
        if (depth > json_max_depth) return true;
        for (const auto& child : *container) {
            if (child.is_structured()) pending.emplace_back(&child, depth + 1);
        }
    }
    return false;
}

}  // namespace

bool nests_too_deep(const json& value) { return nests_deeper_than_the_reader(value); }
bool nests_too_deep(const nlohmann::ordered_json& value) { return nests_deeper_than_the_reader(value); }

Result<json> parse_json_strict(std::string_view text) {
    json root;
    StrictBuilder builder(root, json_max_depth);
    if (auto built = build(text, builder); !built) return fail(built.error());
    if (!builder.repeated_key().empty()) return fail(fmt::format("duplicate key in an object (nesting level {})", builder.repeat_level()));
    return root;
}

Result<JsonWithRepeat> parse_json_noting_repeat(std::string_view text) {
    JsonWithRepeat read;
    StrictBuilder builder(read.value, std::numeric_limits<std::size_t>::max());
    if (auto built = build(text, builder); !built) return fail(built.error());
    read.repeated_key = builder.repeated_key();
    return read;
}

}  // namespace quorvane
