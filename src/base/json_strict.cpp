#include "base/json_strict.hpp"

#include <set>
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

// Builds the document like the library's own builder, but refuses repeated keys and deep nesting.
class StrictBuilder final : public nlohmann::json_sax<json> {
public:
    explicit StrictBuilder(json& root) : m_root(root) {}

    const std::string& error() const { return m_error; }

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(json::binary(std::move(value))); }

    bool start_object(std::size_t) override { return open(json::object()); }
    bool key(string_t& name) override {
        if (!m_keys.back().insert(name).second) return refuse("duplicate key in an object");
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
    bool refuse(std::string_view kind) {
        m_error = fmt::format("{} (nesting level {})", kind, m_stack.size());
        return false;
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
        if (m_stack.size() >= json_max_depth) return refuse(fmt::format("nesting deeper than {} levels", json_max_depth));
        m_stack.push_back(place(std::move(container)));
        m_keys.emplace_back();
        return true;
    }

    bool close() {
        m_stack.pop_back();
        m_keys.pop_back();
        return true;
    }

    json& m_root;
    std::vector<json*> m_stack;
    std::vector<std::set<std::string>> m_keys;
    std::string m_pending_key;
    std::string m_error;
};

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
    StrictBuilder builder(root);
    bool ok = json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true);
    if (!ok) return fail(builder.error().empty() ? std::string("unreadable JSON") : builder.error());
    return root;
}

}  // namespace quorvane
