#pragma once
#include <QFont>

// The application font the fixed layout is drawn for: a 12-pixel face with Chinese characters
// one em wide and narrow Latin letters, so every caption fits its fixed box.
QFont window_font();
