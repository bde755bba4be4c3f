// Markdown parsing: md4c's enter/leave/text callbacks folded into the
// document tree. md4c hands text over in pieces (entities, breaks, runs of
// one span type); they are joined here into runs of equal style flags.
// The tree is only as deep as kMaxNesting containers: model output decides
// the nesting, and the layout (like the tree's destruction) recurses once
// per level, so a reply of a few thousand '>' must not exhaust a thread's
// stack. Quotes and lists nested deeper are flattened into the deepest one
// laid out: their text is all there, only the extra markers are not.
#include <md4c.h>

#include <utility>

#include "richtext/markdown/markdown.hpp"
#include "richtext/markdown/tree.hpp"

namespace richtext::detail {

namespace {

std::string attribute_text(const MD_ATTRIBUTE& attr) {
  std::string out;
  if (attr.text == nullptr || attr.size == 0) return out;
  for (std::size_t i = 0; attr.substr_offsets[i] < attr.size; ++i) {
    const MD_OFFSET b = attr.substr_offsets[i], e = attr.substr_offsets[i + 1];
    const std::string_view piece(attr.text + b, e - b);
    switch (attr.substr_types[i]) {
      case MD_TEXT_ENTITY: out += decode_entity(piece); break;
      case MD_TEXT_NULLCHAR: out += "\xEF\xBF\xBD"; break;
      default: out.append(piece); break;
    }
  }
  return out;
}

// A link's address as it would read in running text.
std::string_view bare_address(std::string_view href) {
  for (const std::string_view scheme : {"https://", "http://", "mailto:"})
    if (href.starts_with(scheme)) return href.substr(scheme.size());
  return href;
}

class Builder {
 public:
  static constexpr int kMaxNesting = 16;  // quotes and lists, each list with its items

  explicit Builder(bool hyperlinks) : hyperlinks_(hyperlinks) {
    root_ = std::make_unique<MdBlock>();
  }

  std::unique_ptr<MdBlock> take() { return std::move(root_); }

  int enter_block(MD_BLOCKTYPE type, void* detail) {
    target_ = nullptr;
    if (type == MD_BLOCK_DOC) {
      stack_.assign(1, root_.get());
      return 0;
    }
    if (table_ != nullptr) return enter_table_part(type, detail);
    if (flattened(type)) {
      stack_.push_back(stack_.back());  // the parent takes the children
      return 0;
    }
    const bool container = type == MD_BLOCK_QUOTE || type == MD_BLOCK_UL || type == MD_BLOCK_OL;
    MdBlock& b = stack_.back()->children.emplace_back();
    stack_.push_back(&b);
    if (container) ++nesting_;
    switch (type) {
      case MD_BLOCK_QUOTE: b.kind = MdKind::quote; break;
      case MD_BLOCK_UL: {
        const auto* d = static_cast<const MD_BLOCK_UL_DETAIL*>(detail);
        b.kind = MdKind::list;
        b.tight = d->is_tight != 0;
        break;
      }
      case MD_BLOCK_OL: {
        const auto* d = static_cast<const MD_BLOCK_OL_DETAIL*>(detail);
        b.kind = MdKind::list;
        b.ordered = true;
        b.tight = d->is_tight != 0;
        b.start = d->start;
        break;
      }
      case MD_BLOCK_LI: {
        const auto* d = static_cast<const MD_BLOCK_LI_DETAIL*>(detail);
        b.kind = MdKind::item;
        if (d->is_task) b.task = d->task_mark == ' ' ? 1 : 2;
        break;
      }
      case MD_BLOCK_HR: b.kind = MdKind::hr; break;
      case MD_BLOCK_H:
        b.kind = MdKind::heading;
        b.level = static_cast<int>(static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level);
        target_ = &b.runs;
        break;
      case MD_BLOCK_CODE:
        b.kind = MdKind::code;
        b.lang = attribute_text(static_cast<const MD_BLOCK_CODE_DETAIL*>(detail)->lang);
        break;
      case MD_BLOCK_HTML: b.kind = MdKind::html; break;
      case MD_BLOCK_TABLE: b.kind = MdKind::table; table_ = &b; break;
      default: b.kind = MdKind::paragraph; target_ = &b.runs; break;
    }
    return 0;
  }

  int leave_block(MD_BLOCKTYPE type) {
    target_ = nullptr;
    if (type == MD_BLOCK_DOC) return 0;
    if (table_ != nullptr && type != MD_BLOCK_TABLE) return 0;
    if (type == MD_BLOCK_TABLE) table_ = nullptr;
    if (stack_.size() > 1) {
      const MdBlock* left = stack_.back();
      stack_.pop_back();
      // A flattened level pushed its parent again; a real one leaves.
      if (left != stack_.back() && (left->kind == MdKind::quote || left->kind == MdKind::list)) --nesting_;
    }
    return 0;
  }

  int enter_span(MD_SPANTYPE type, void* detail) {
    switch (type) {
      case MD_SPAN_EM: push_flag(kEm); break;
      case MD_SPAN_STRONG: push_flag(kStrong); break;
      case MD_SPAN_DEL: push_flag(kStrike); break;
      case MD_SPAN_CODE: push_flag(kCode); break;
      case MD_SPAN_A:
        open_link(attribute_text(static_cast<const MD_SPAN_A_DETAIL*>(detail)->href));
        break;
      case MD_SPAN_IMG:
        open_link(attribute_text(static_cast<const MD_SPAN_IMG_DETAIL*>(detail)->src));
        break;
      default: break;
    }
    return 0;
  }

  int leave_span(MD_SPANTYPE type) {
    switch (type) {
      case MD_SPAN_EM: pop_flag(kEm); break;
      case MD_SPAN_STRONG: pop_flag(kStrong); break;
      case MD_SPAN_DEL: pop_flag(kStrike); break;
      case MD_SPAN_CODE: pop_flag(kCode); break;
      case MD_SPAN_A:
      case MD_SPAN_IMG: {
        if (links_.empty()) break;
        const Link link = std::move(links_.back());
        links_.pop_back();
        pop_flag(link.flag);
        target_link_ = links_.empty() ? std::string() : links_.back().target;
        if (!link.href.empty() && !shows_address(link)) {
          // The address after the text, outside the link itself.
          const std::uint8_t saved = flags_;
          flags_ = static_cast<std::uint8_t>((flags_ & ~(kLink | kLinkUrl)) | (hyperlinks_ ? kLinkAddress : kLinkUrl));
          std::string saved_link = std::exchange(target_link_, std::string());
          std::string address = " (";
          address += link.href;
          address += ')';
          append(address);
          flags_ = saved;
          target_link_ = std::move(saved_link);
        }
        break;
      }
      default: break;
    }
    return 0;
  }

  int text(MD_TEXTTYPE type, std::string_view s) {
    MdBlock& top = *stack_.back();
    if (table_ == nullptr && (top.kind == MdKind::code || top.kind == MdKind::html)) {
      top.code.append(s);
      return 0;
    }
    switch (type) {
      case MD_TEXT_NULLCHAR: append("\xEF\xBF\xBD"); break;
      case MD_TEXT_BR: append("\n"); break;
      case MD_TEXT_SOFTBR: append(" "); break;
      case MD_TEXT_ENTITY: append(decode_entity(s)); break;
      default: append(s); break;
    }
    return 0;
  }

 private:
  // Whether a block opening now goes into its parent instead of a level of
  // its own: a quote or list past the nesting limit, or an item of a list
  // that was flattened (its parent is then no list).
  bool flattened(MD_BLOCKTYPE type) const {
    switch (type) {
      case MD_BLOCK_QUOTE:
      case MD_BLOCK_UL:
      case MD_BLOCK_OL: return nesting_ >= kMaxNesting;
      case MD_BLOCK_LI: return stack_.back()->kind != MdKind::list;
      default: return false;
    }
  }

  struct Link {
    std::string href;
    std::size_t mark;    // appended_ when the link began
    std::uint8_t flag;   // how its text is styled
    std::string target;  // what its text links to: href when followable, else the enclosing link's
  };

  // A link's text carries its target when hyperlinks are on and the target
  // is one a terminal may be handed; the text of any other link is only
  // coloured.
  void open_link(std::string href) {
    const bool followable = hyperlinks_ && is_safe_link_target(href);
    Link link{std::move(href), text_mark(), followable ? kLinkUrl : kLink, {}};
    link.target = followable ? link.href : links_.empty() ? std::string() : links_.back().target;
    push_flag(link.flag);
    target_link_ = link.target;
    links_.push_back(std::move(link));
  }

  // Whether the link's text is its address already (an autolink). Only a
  // text as long as the address is looked at, so nested links and images
  // cost no more than their text.
  bool shows_address(const Link& link) {
    const std::size_t length = appended_ - link.mark;
    const std::string_view bare = bare_address(link.href);
    if (length != link.href.size() && length != bare.size()) return false;
    const std::string shown = last_text(length);
    return shown == link.href || shown == bare;
  }

  int enter_table_part(MD_BLOCKTYPE type, void* detail) {
    switch (type) {
      case MD_BLOCK_THEAD: in_head_ = true; break;
      case MD_BLOCK_TBODY: in_head_ = false; break;
      case MD_BLOCK_TR:
        table_->rows.emplace_back();
        if (in_head_) ++table_->head_rows;
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD: {
        if (table_->rows.empty()) table_->rows.emplace_back();
        auto& row = table_->rows.back();
        if (row.size() >= table_->aligns.size()) {
          const MD_ALIGN a = static_cast<const MD_BLOCK_TD_DETAIL*>(detail)->align;
          table_->aligns.push_back(a == MD_ALIGN_CENTER ? MdAlign::center
                                   : a == MD_ALIGN_RIGHT ? MdAlign::right
                                                         : MdAlign::left);
        }
        target_ = &row.emplace_back();
        break;
      }
      default: break;
    }
    return 0;
  }

  void push_flag(std::uint8_t f) {
    ++depth_[bit_index(f)];
    flags_ |= f;
  }
  void pop_flag(std::uint8_t f) {
    auto& d = depth_[bit_index(f)];
    if (d > 0 && --d == 0) flags_ = static_cast<std::uint8_t>(flags_ & ~f);
  }
  static std::size_t bit_index(std::uint8_t f) {
    std::size_t i = 0;
    while ((f >> i) != 1) ++i;
    return i;
  }

  // Where inline text goes: the open paragraph, heading or cell, or a new
  // paragraph for text that sits directly in a tight list item.
  Inlines& sink() {
    if (target_ == nullptr) {
      MdBlock& p = stack_.back()->children.emplace_back();
      p.kind = MdKind::paragraph;
      target_ = &p.runs;
    }
    return *target_;
  }

  void append(std::string_view s) {
    if (s.empty()) return;
    appended_ += s.size();
    Inlines& runs = sink();
    if (!runs.empty() && runs.back().flags == flags_ && runs.back().link == target_link_) {
      runs.back().text.append(s);
    } else {
      runs.push_back(InlineRun{std::string(s), flags_, target_link_});
    }
  }

  std::size_t text_mark() {
    sink();  // a link may be what opens a paragraph
    return appended_;
  }

  // The last `length` bytes of inline text of the current block.
  std::string last_text(std::size_t length) {
    const Inlines& runs = sink();
    std::size_t i = runs.size(), skip = 0, found = 0;
    while (i > 0 && found < length) {
      const std::size_t size = runs[--i].text.size();
      skip = size - std::min(size, length - found);
      found += size - skip;
    }
    std::string out;
    out.reserve(found);
    for (; i < runs.size(); ++i, skip = 0) out.append(runs[i].text, skip, std::string::npos);
    return out;
  }

  bool hyperlinks_;
  std::unique_ptr<MdBlock> root_;
  std::vector<MdBlock*> stack_;
  Inlines* target_ = nullptr;
  MdBlock* table_ = nullptr;
  bool in_head_ = false;
  int nesting_ = 0;  // quotes and lists open in the tree
  std::uint8_t flags_ = 0;
  std::array<int, 8> depth_{};
  std::vector<Link> links_;
  std::string target_link_;  // the target of the text appended now
  std::size_t appended_ = 0;  // bytes of inline text so far
};

Builder& self(void* p) { return *static_cast<Builder*>(p); }

}  // namespace

std::unique_ptr<MdBlock> parse_markdown(std::string_view text, bool hyperlinks) {
  Builder builder(hyperlinks);
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_DIALECT_GITHUB;
  parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) { return self(u).enter_block(t, d); };
  parser.leave_block = [](MD_BLOCKTYPE t, void*, void* u) { return self(u).leave_block(t); };
  parser.enter_span = [](MD_SPANTYPE t, void* d, void* u) { return self(u).enter_span(t, d); };
  parser.leave_span = [](MD_SPANTYPE t, void*, void* u) { return self(u).leave_span(t); };
  parser.text = [](MD_TEXTTYPE t, const MD_CHAR* s, MD_SIZE n, void* u) {
    return self(u).text(t, std::string_view(s, n));
  };
  md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &builder);
  return builder.take();
}

}  // namespace richtext::detail
