#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <numeric>

#include "base/text.h"
#include "output/output.h"

namespace quorl {
namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    text.remove_prefix(end + 1);
  }
}

// Appends `word` to `lines`, cutting it into pieces no wider than `width` columns. A single
// character wider than the column still takes a piece of its own, so this always progresses.
void append_broken_word(std::vector<std::string>& lines, std::string_view word, std::size_t width) {
  std::string piece;
  std::size_t piece_width = 0;
  while (!word.empty()) {
    const std::size_t len = first_character_length(word);
    const std::string_view character = word.substr(0, len);
    const std::size_t w = display_width(character);
    if (!piece.empty() && piece_width + w > width) {
      lines.push_back(std::move(piece));
      piece.clear();
      piece_width = 0;
    }
    piece += character;
    piece_width += w;
    word.remove_prefix(len);
  }
  lines.push_back(std::move(piece));
}

// Greedy wrapping at spaces; words longer than the column are cut.
std::vector<std::string> wrap_line(std::string_view line, std::size_t width) {
  if (display_width(line) <= width) return {std::string(line)};
  std::vector<std::string> lines;
  std::string current;
  std::size_t current_width = 0;
  bool started = false;
  while (true) {
    const std::size_t end = line.find(' ');
    const std::string_view word = line.substr(0, end);
    const std::size_t w = display_width(word);
    if (!started) {
      // Spaces where a line breaks are dropped; a leading word starts the line.
      if (!word.empty()) {
        if (w > width) {
          append_broken_word(lines, word, width);
          current = std::move(lines.back());
          lines.pop_back();
          current_width = display_width(current);
        } else {
          current = std::string(word);
          current_width = w;
        }
        started = true;
      }
    } else if (current_width + 1 + w <= width) {
      current += ' ';
      current += word;
      current_width += 1 + w;
    } else {
      lines.push_back(std::move(current));
      current.clear();
      current_width = 0;
      started = false;
      continue;  // place the same word at the start of the next line
    }
    if (end == std::string_view::npos) break;
    line.remove_prefix(end + 1);
  }
  lines.push_back(std::move(current));
  return lines;
}

std::vector<std::string> cell_lines(std::string_view text, std::optional<std::size_t> width) {
  std::vector<std::string> out;
  for (const std::string_view line : split_lines(text)) {
    if (!width) {
      out.emplace_back(line);
      continue;
    }
    for (std::string& piece : wrap_line(line, *width)) out.push_back(std::move(piece));
  }
  return out;
}

std::size_t natural_width(std::string_view text) {
  std::size_t widest = 0;
  for (const std::string_view line : split_lines(text)) {
    widest = std::max(widest, display_width(line));
  }
  return widest;
}

// The widest single character of a text: a column narrower than that cannot hold it.
std::size_t widest_character(std::string_view text) {
  std::size_t widest = 0;
  while (!text.empty()) {
    const std::size_t len = first_character_length(text);
    widest = std::max(widest, display_width(text.substr(0, len)));
    text.remove_prefix(len);
  }
  return widest;
}

// Narrows the widest columns until the content fits `available` columns in total: every column
// is capped at the largest common limit that fits, and columns that were cut get any columns
// left over, from the left. A column never gets narrower than its widest character, so content
// that cannot fit at all leaves the table wider than asked.
void fit_widths(std::vector<std::size_t>& widths, const std::vector<std::size_t>& minimums,
                std::size_t available) {
  const auto width_at = [&](std::size_t c, std::size_t cap) {
    return std::max(std::min(widths[c], cap), minimums[c]);
  };
  const auto total = [&](std::size_t cap) {
    std::size_t sum = 0;
    for (std::size_t c = 0; c < widths.size(); ++c) sum += width_at(c, cap);
    return sum;
  };
  const std::size_t widest = *std::max_element(widths.begin(), widths.end());
  if (total(widest) <= available) return;
  std::size_t low = 1;  // the smallest cap tried; used even when it does not fit
  std::size_t high = widest;
  while (low < high) {
    const std::size_t mid = low + (high - low + 1) / 2;
    if (total(mid) <= available) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  const std::size_t cap = low;
  std::size_t spare = available > total(cap) ? available - total(cap) : 0;
  for (std::size_t c = 0; c < widths.size(); ++c) {
    const std::size_t fitted = width_at(c, cap);
    if (fitted < widths[c] && spare > 0) {
      widths[c] = fitted + 1;
      --spare;
    } else {
      widths[c] = fitted;
    }
  }
}

std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

std::string rule(const std::vector<std::size_t>& widths, std::string_view left,
                 std::string_view line, std::string_view crossing, std::string_view right) {
  std::string out(left);
  for (std::size_t c = 0; c < widths.size(); ++c) {
    if (c > 0) out += crossing;
    out += repeat(line, widths[c] + 2);
  }
  out += right;
  out += '\n';
  return out;
}

std::string row_lines(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
                      bool wrap) {
  std::vector<std::vector<std::string>> columns;
  std::size_t height = 1;
  for (std::size_t c = 0; c < widths.size(); ++c) {
    const std::string_view text = c < cells.size() ? std::string_view(cells[c]) : "";
    columns.push_back(cell_lines(text, wrap ? std::optional(widths[c]) : std::nullopt));
    height = std::max(height, columns.back().size());
  }
  std::string out;
  for (std::size_t i = 0; i < height; ++i) {
    out += "│";
    for (std::size_t c = 0; c < widths.size(); ++c) {
      if (c > 0) out += "┆";
      const std::string& text = i < columns[c].size() ? columns[c][i] : std::string();
      out += ' ';
      out += text;
      out += std::string(widths[c] - std::min(widths[c], display_width(text)), ' ');
      out += ' ';
    }
    out += "│\n";
  }
  return out;
}

std::optional<std::size_t> terminal_width() {
  if (::isatty(STDOUT_FILENO) != 1) return std::nullopt;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return size.ws_col;
}

}  // namespace

std::string render_table(const std::vector<std::string>& headers, const std::vector<TableRow>& rows,
                         std::optional<std::size_t> width) {
  // A row with more cells than there are headers still shows them all.
  std::size_t column_count = headers.size();
  for (const TableRow& row : rows) column_count = std::max(column_count, row.size());

  std::vector<std::size_t> widths(column_count, 0);
  std::vector<std::size_t> minimums(column_count, 0);
  const auto measure = [&](std::size_t c, std::string_view text) {
    widths[c] = std::max(widths[c], natural_width(text));
    minimums[c] = std::max(minimums[c], widest_character(text));
  };
  for (std::size_t c = 0; c < column_count; ++c) {
    if (c < headers.size()) measure(c, headers[c]);
    for (const TableRow& row : rows) {
      if (c < row.size()) measure(c, row[c]);
    }
  }
  // Each column adds a space on either side and one border or separator.
  const std::size_t chrome = 3 * column_count + 1;
  const bool wrap = width.has_value() && column_count > 0;
  if (wrap) fit_widths(widths, minimums, *width > chrome ? *width - chrome : 0);

  std::string out = rule(widths, "┌", "─", "┬", "┐");
  out += row_lines(headers, widths, wrap);
  out += rule(widths, "╞", "═", "╪", "╡");
  for (const TableRow& row : rows) out += row_lines(row, widths, wrap);
  out += rule(widths, "└", "─", "┴", "┘");
  out.pop_back();  // the caller ends the table's last line
  return out;
}

void print_table(const std::vector<std::string>& headers, const std::vector<TableRow>& rows,
                 const nlohmann::ordered_json& value, OutputMode mode) {
  if (mode == OutputMode::Json) {
    print_json_pretty(value);
    return;
  }
  if (rows.empty()) {
    write_stdout("No results.\n");
    return;
  }
  write_stdout(render_table(headers, rows, terminal_width()) + "\n");
}

}  // namespace quorl
