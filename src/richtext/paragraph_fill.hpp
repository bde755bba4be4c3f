// The greedy word fill of a paragraph that arrives in pieces (a reply as
// the model writes it): the lines that no later text can change are handed
// out as soon as they are settled, and the rest can be shown as it would
// be filled if the paragraph ended now. Streamed in pieces cut anywhere,
// even inside a UTF-8 character, the lines are those of word_wrap on the
// whole paragraph. A blank paragraph settles no line: it is not filled.
//
// When a line is settled: the greedy fill decides where a line ends by the
// first chunk that does not fit on it, and nothing after that chunk ever
// changes the line. A chunk is settled once the text holds the start of
// the next run of spaces or non-spaces after it: a word can still grow,
// split at a hyphen ("goof-b" becomes "goof-" "ba") or grow too long for
// any line and be cut into the line before it; a run of spaces can still
// grow. So a line is settled once the chunk that ended it lies wholly
// before the paragraph's last run, or once that chunk is a word without a
// hyphen already too long for any line (it will be cut, and the head that
// ends the line is known).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace richtext {

class ParagraphFill {
 public:
  // The next piece of the paragraph; it holds no line feed.
  void append(std::string_view piece);
  // Appends to `out` the lines filled to `width` that later text can no
  // longer change, each line once; returns whether there were any.
  bool take_settled(int width, std::vector<std::string>& out);
  // How many lines the unsettled rest fills to `width`, as if the
  // paragraph ended now (0 for a blank paragraph). Cheap while the rest
  // fits on one line.
  int open_count(int width) const;
  // Those lines (none for a blank paragraph).
  std::vector<std::string> open_lines(int width) const;
  // Ends the paragraph: appends its remaining lines, then starts afresh.
  void finish(int width, std::vector<std::string>& out);
  void reset();

 private:
  void decode(bool at_end);

  std::u32string text_;            // tabs expanded, ASCII whitespace as ' ', decoded
  std::string held_;               // the bytes of a character still arriving
  long column_ = 0;                // for tab stops: characters since the start or a CR
  std::size_t last_run_ = 0;       // where the last run of spaces or non-spaces starts
  std::size_t end_nonblank_ = 0;   // one past the last character that is not whitespace
  std::size_t last_hyphen_ = 0;    // one past the last hyphen
  // Where the fill stands: the start of the next line, the rest of a cut
  // chunk starting there, and whether no line was settled yet.
  std::size_t pos_ = 0;
  std::size_t rest_start_ = 0, rest_end_ = 0;
  bool first_ = true;
};

}  // namespace richtext
