/*
 * Cuts an answer into pieces for the page: the JSON text at fixed byte offsets, then the text
 * carried apart at offsets moved forward to a character's start. The constructor only records
 * offsets; piece() copies out each slice when asked, and escapes a slice of the apart text unless
 * it can cross as it is.
 */
#include "shell/answer_pieces.hpp"

#include <algorithm>
#include <string_view>

#include "base/unicode_text.hpp"

namespace quorvane {

const char* piece_kind_name(AnswerPiece::Kind kind) {
    switch (kind) {
        case AnswerPiece::Kind::json: return "json";
        case AnswerPiece::Kind::text: return "text";
        case AnswerPiece::Kind::escaped_text: return "escaped";
    }
    return "json";
}

AnswerPieces::AnswerPieces(const JsonText& answer, std::size_t piece_bytes) : m_answer(answer) {
    // A size of zero would never move the loops forward.
    piece_bytes = std::max<std::size_t>(piece_bytes, 4);
    for (std::size_t at = 0; at < answer.text.size(); at += piece_bytes) {
        // No character is split here, as the JSON text is ASCII; 2.5 MiB in 1 MiB pieces gives
        // three cuts, the last of 0.5 MiB.
        m_cuts.push_back(Cut{true, at, std::min(answer.text.size(), at + piece_bytes)});
    }
    if (!answer.apart) return;
    const std::string_view text = *answer.apart;
    // An empty text still comes as one piece: the page then knows the text was carried apart.
    std::size_t at = 0;
    do {
        std::size_t end = std::min(text.size(), at + piece_bytes);
        while (end < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[end]))) ++end;
        m_cuts.push_back(Cut{false, at, end});
        at = end;
    } while (at < text.size());
}

AnswerPiece AnswerPieces::piece(std::size_t index) const {
    const Cut& cut = m_cuts.at(index);
    if (cut.json) return AnswerPiece{AnswerPiece::Kind::json, m_answer.text.substr(cut.begin, cut.end - cut.begin)};
    const std::string_view piece = std::string_view(*m_answer.apart).substr(cut.begin, cut.end - cut.begin);
    if (crosses_as_it_is(piece)) return AnswerPiece{AnswerPiece::Kind::text, std::string(piece)};
    AnswerPiece escaped{AnswerPiece::Kind::escaped_text, {}};
    append_json_string(escaped.text, piece);
    return escaped;
}

}  // namespace quorvane
