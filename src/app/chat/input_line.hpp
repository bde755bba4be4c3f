// InputLine: the one-line message editor under the transcript. It keeps
// the text as typed (pasted line breaks included, shown as "↵"), moves by
// grapheme cluster, scrolls sideways to keep the cursor in view, and has
// the editing keys of a shell prompt: left/right, home/end (ctrl+a/e),
// word moves (ctrl+left/right, alt+b/f), backspace/delete, ctrl+u, ctrl+k,
// ctrl+w, alt+d, ctrl+y (yank), up/down through what was sent, alt+enter
// for a line break, and bracketed paste. Control characters never enter
// the text: a paste is cleaned on the way in.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tui/widget.hpp"

namespace app {

class InputLine : public tui::Widget {
 public:
  static const tui::TypeInfo TYPE;  // "InputLine { height: 1; }"
  const tui::TypeInfo& type_info() const override { return TYPE; }

  explicit InputLine(tui::WidgetOptions options = {});

  const std::string& value() const { return text_; }
  // Byte offset of the cursor in value(), always on a cluster boundary.
  std::size_t cursor() const { return cursor_; }
  // Replaces the text (cleaned) and puts the cursor at its end.
  void set_value(std::string_view text);
  void clear() { set_value({}); }
  const std::vector<std::string>& history() const { return history_; }

  // Enter with text that is not blank: the handler gets the text, which
  // joins the history, and the line is emptied.
  std::function<void(const std::string&)> on_submit;
  // Dim text shown while the line is empty.
  void set_placeholder(std::string text);
  // A locked line takes no key and no paste: they go to the screen (an
  // approval prompt answers them) and never into the text.
  void set_locked(bool locked) { locked_ = locked; }
  bool locked() const { return locked_; }

  bool on_key(const tui::Key& key) override;
  void on_paste(const tui::Paste& paste) override;
  richtext::Strip render_line(int y) override;
  int get_content_height(int) override { return 1; }

  // The text as it goes into a message: control characters dropped,
  // CR LF and CR made LF, invalid UTF-8 made U+FFFD.
  static std::string clean(std::string_view text);

 private:
  void insert(std::string_view text);
  void erase(std::size_t from, std::size_t to, bool kill);
  std::size_t prev_cluster(std::size_t pos) const;
  std::size_t next_cluster(std::size_t pos) const;
  std::size_t word_left(std::size_t pos) const;
  std::size_t word_right(std::size_t pos) const;
  void history_move(int direction);
  void changed();
  // Cell columns of every cluster, recomputed only when the text changes
  // (a long paste is laid out once, not at every cursor move).
  void ensure_layout();
  struct Placed {
    std::size_t at;  // byte offset
    int col;         // first cell
    int width;       // cells
  };
  std::vector<Placed> layout_;
  int total_cells_ = 0;
  std::uint64_t version_ = 0, layout_version_ = ~std::uint64_t{0};

  std::string text_;
  std::size_t cursor_ = 0;
  std::string placeholder_;
  std::string killed_;
  std::vector<std::string> history_;
  std::size_t history_pos_ = 0;  // history_.size(): the draft
  std::string draft_;
  int scroll_ = 0;  // first visible cell of the text
  bool locked_ = false;
};

}  // namespace app
