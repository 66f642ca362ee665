#pragma once

class QWidget;

namespace obx {

// Puts the window in the middle of the primary screen's free area.
void CentreOnScreen(QWidget& window);
// Shows the window (restored when minimised), on top and active.
void BringToFront(QWidget& window);

}  // namespace obx
