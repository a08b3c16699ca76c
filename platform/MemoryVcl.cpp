// In-memory window-class layer: see MemoryVcl.h.
#include "platform/MemoryVcl.h"

namespace vcl {

void TMemoryMemo::Clear() { lines_.clear(); }

void TMemoryMemo::Add(const std::string& text) { lines_.push_back(text); }

void TMemoryMemo::SetLine(int index, const std::string& text) {
    if (index < 0 || index >= Count()) return;
    // Assignment reuses the line's storage when it is large enough, so a
    // status line rewritten for every buffer costs no allocation.
    lines_[static_cast<std::size_t>(index)] = text;
}

int TMemoryMemo::Count() const { return static_cast<int>(lines_.size()); }

std::string TMemoryMemo::Line(int index) const {
    if (index < 0 || index >= Count()) return std::string();
    return lines_[static_cast<std::size_t>(index)];
}

void TMemoryMemo::Repaint() { ++repaints_; }

void TMemoryWindow::ShowMessage(const std::string& text) {
    shownMessages_.push_back(text);
    if (OnShowMessage) OnShowMessage(text);
}

void TMemoryWindow::OpenUrl(const std::string& url) { openedUrls_.push_back(url); }

}  // namespace vcl
