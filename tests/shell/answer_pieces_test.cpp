// A large answer cut into the pieces the page takes in: joined as the page joins them, they give
// the answer back, and a piece never splits a character.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/answer_pieces.hpp"

namespace quorvane {
namespace {

struct PiecesCase {
    const char* what;
    JsonText answer;
    std::vector<AnswerPiece::Kind> kinds;
};

// The value the page makes of the pieces: the JSON text joined and parsed, the text apart joined
// from pieces as they are or read as string literals.
nlohmann::json joined_in_the_page(const std::vector<AnswerPiece>& pieces) {
    std::string json_text, text;
    bool apart = false;
    for (const auto& piece : pieces) {
        if (piece.kind == AnswerPiece::Kind::json) {
            json_text += piece.text;
            continue;
        }
        apart = true;
        text += piece.kind == AnswerPiece::Kind::text ? piece.text : nlohmann::json::parse(piece.text).get<std::string>();
    }
    auto value = nlohmann::json::parse(json_text);
    if (apart) value["text"] = text;
    return value;
}

class AnswerPiecesTest : public ::testing::TestWithParam<PiecesCase> {};

TEST_P(AnswerPiecesTest, GiveTheAnswerBackWithEveryPieceInAscii) {
    const auto& [what, answer, kinds] = GetParam();
    SCOPED_TRACE(what);
    const AnswerPieces cut(answer, 8);
    std::vector<AnswerPiece> pieces;
    // Written in any order, as several threads write them.
    for (std::size_t i = cut.count(); i-- > 0;) pieces.insert(pieces.begin(), cut.piece(i));
    std::vector<AnswerPiece::Kind> seen;
    for (const auto& piece : pieces) {
        seen.push_back(piece.kind);
        for (const char c : piece.text) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << piece.text;
        // The page's string argument ends at a NUL.
        EXPECT_EQ(piece.text.find('\0'), std::string::npos) << what;
    }
    EXPECT_EQ(seen, kinds);
    EXPECT_EQ(joined_in_the_page(pieces), nlohmann::json::parse(joined_json(answer)));
}

using enum AnswerPiece::Kind;

INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerPiecesTest,
    ::testing::Values(
        PiecesCase{"JSON alone, cut anywhere", JsonText{R"({"names":["a\u00e9","b"]})"}, {json, json, json, json}},
        PiecesCase{"a text in ASCII, as it is", JsonText{R"({"text":null})", "line \"q\" \\\n\tend", 8}, {json, json, text, text}},
        // Three-byte characters from the seventh byte on: the piece is stretched to the end of one.
        PiecesCase{"other characters whole", JsonText{R"({"text":null})", "abcdef\xe2\x80\x94\xe2\x80\x94z\xf0\x9f\x98\x80", 8},
                   {json, json, escaped_text, escaped_text}},
        // A text file may hold a NUL past the bytes its encoding is told from.
        PiecesCase{"a NUL in ASCII as a string literal", JsonText{R"({"text":null})", std::string("ab\0cd", 5), 8}, {json, json, escaped_text}},
        PiecesCase{"an empty text still one piece", JsonText{R"({"text":null,"n":1})", "", 8}, {json, json, json, text}},
        PiecesCase{"bytes that are not UTF-8 as U+FFFD", JsonText{R"({"text":null})", std::string("ab\xff\xfe" "cd"), 8}, {json, json, escaped_text}}),
    [](const auto& info) {
        std::string name;
        for (const char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(AnswerPiecesCut, NeverSplitsACharacter) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += i % 3 == 0 ? "\xf0\x9f\x98\x80" : i % 3 == 1 ? "\xc3\xa9" : "x";
    const JsonText answer{R"({"text":null})", text, 8};
    const AnswerPieces cut(answer, 5);
    std::string joined;
    for (std::size_t i = 0; i < cut.count(); ++i) {
        const auto piece = cut.piece(i);
        if (piece.kind == AnswerPiece::Kind::json) continue;
        const std::string part = piece.kind == AnswerPiece::Kind::text ? piece.text : nlohmann::json::parse(piece.text).get<std::string>();
        EXPECT_EQ(part.find("\xef\xbf\xbd"), std::string::npos) << "a character was cut: " << piece.text;
        joined += part;
    }
    EXPECT_EQ(joined, text);
}

}  // namespace
}  // namespace quorvane
