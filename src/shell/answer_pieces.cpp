#include "shell/answer_pieces.hpp"

#include <algorithm>
#include <string_view>

#include "base/unicode_text.hpp"

namespace quorvane {

namespace {

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

const char* piece_kind_name(AnswerPiece::Kind kind) {
    switch (kind) {
        case AnswerPiece::Kind::json: return "json";
        case AnswerPiece::Kind::text: return "text";
        case AnswerPiece::Kind::escaped_text: return "escaped";
    }
    return "json";
}

AnswerPieces::AnswerPieces(const JsonText& answer, std::size_t piece_bytes) : m_answer(answer), m_piece_bytes(std::max<std::size_t>(piece_bytes, 4)) {}

std::optional<AnswerPiece> AnswerPieces::next() {
    const std::string_view json = m_answer.text;
    if (m_json_at < json.size()) {
        const std::string_view piece = json.substr(m_json_at, m_piece_bytes);
        m_json_at += piece.size();
        return AnswerPiece{AnswerPiece::Kind::json, std::string(piece)};
    }
    // An empty text still comes as one piece: the page then knows the text was carried apart.
    if (!m_answer.apart || (m_text_started && m_text_at >= m_answer.apart->size())) return std::nullopt;
    m_text_started = true;
    const std::string_view text = *m_answer.apart;
    std::size_t end = std::min(text.size(), m_text_at + m_piece_bytes);
    while (end < text.size() && is_continuation_byte(text[end])) ++end;
    const std::string_view piece = text.substr(m_text_at, end - m_text_at);
    m_text_at = end;
    if (is_ascii(piece)) return AnswerPiece{AnswerPiece::Kind::text, std::string(piece)};
    AnswerPiece escaped{AnswerPiece::Kind::escaped_text, {}};
    append_json_string(escaped.text, piece);
    return escaped;
}

}  // namespace quorvane
