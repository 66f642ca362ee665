#pragma once

#include <QSize>

class QWidget;

namespace obx {

// Puts the window in the middle of the primary screen's free area.
void CentreOnScreen(QWidget& window);
// The largest size the window can have with its frame on its screen's free area.
QSize RoomOnScreen(QWidget& window);
// Shrinks the window to the free area of its screen where it is larger and moves it into
// that area: no text it shows can push it past the screen.
void KeepWithinScreen(QWidget& window);
// Shows the window (restored when minimised), on top and active.
void BringToFront(QWidget& window);

}  // namespace obx
