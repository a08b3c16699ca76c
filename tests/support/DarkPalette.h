// A dark desktop palette, as a dark theme gives it: light text on dark grey,
// with the disabled colours dimmed. The tests of the window's and the plots'
// colours and the screenshot tool's dark pictures use it. Header only, Qt Gui.
#pragma once

#include <QColor>
#include <QPalette>

#include <utility>

namespace tonwick::test {

inline QPalette DarkPalette() {
    QPalette dark;
    const QColor window(45, 45, 48), text(230, 230, 230), base(30, 30, 32);
    for (const auto& [role, colour] :
         {std::pair{QPalette::Window, window}, std::pair{QPalette::WindowText, text}, std::pair{QPalette::Base, base},
          std::pair{QPalette::AlternateBase, window}, std::pair{QPalette::Text, text},
          std::pair{QPalette::Button, QColor(55, 55, 59)}, std::pair{QPalette::ButtonText, text},
          std::pair{QPalette::Highlight, QColor(61, 174, 233)},
          std::pair{QPalette::HighlightedText, QColor(255, 255, 255)}, std::pair{QPalette::Mid, QColor(90, 90, 95)},
          std::pair{QPalette::Light, QColor(80, 80, 85)}, std::pair{QPalette::Dark, QColor(25, 25, 28)},
          std::pair{QPalette::PlaceholderText, QColor(140, 140, 140)}, std::pair{QPalette::ToolTipBase, window},
          std::pair{QPalette::ToolTipText, text}})
        dark.setColor(role, colour);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(120, 120, 120));
    dark.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 90, 110));
    return dark;
}

}  // namespace tonwick::test
