#pragma once
// A large answer crosses into the page in pieces of about a mebibyte, each the argument of its own
// call of the page's function: WebKit works on one piece in the window's process while the page
// takes in the one before, and the back end writes the next meanwhile. 10 MB of text with a dash
// on every line took about 39 ms as one argument and about 26 ms in pieces of 1.25 MB (bare
// WebKitGTK 2.50). The JSON text comes first, then the text carried apart.

#include <cstddef>
#include <string>
#include <vector>

#include "base/dispatcher.hpp"

namespace quorvane {

// One piece, as the page takes it in.
struct AnswerPiece {
    enum class Kind {
        json,          // a piece of the answer's JSON text, in ASCII: the page joins them and parses the whole
        text,          // a piece of the text carried apart, as it is (ASCII without NUL)
        escaped_text,  // a piece of the text carried apart as a JSON string literal in ASCII
    };
    Kind kind;
    std::string text;
};

// The page's name for a kind of piece.
const char* piece_kind_name(AnswerPiece::Kind kind);

// An answer cut in pieces of about `piece_bytes` of it. The JSON text must be in ASCII already
// (ascii_json). A piece of the text carried apart never splits a character; one in ASCII without
// NUL goes as it is, neither escaped here nor parsed in the page (a NUL would end the page's
// string there: a text file may hold one past the first bytes the detection looks at), any other
// as a string literal in ASCII (which WebKit carries one byte a character; bytes that are not
// UTF-8 become U+FFFD). The cuts are made at once; each piece is written when asked for, on any
// thread, several at a time.
class AnswerPieces {
public:
    // `answer` must outlive this.
    AnswerPieces(const JsonText& answer, std::size_t piece_bytes);

    std::size_t count() const { return m_cuts.size(); }
    AnswerPiece piece(std::size_t index) const;

private:
    struct Cut {
        bool json;
        std::size_t begin;
        std::size_t end;
    };
    const JsonText& m_answer;
    std::vector<Cut> m_cuts;
};

}  // namespace quorvane
