#pragma once

class QWidget;

// Waits until window is on screen as a user first sees it: shown, exposed and painted,
// none of its start still pending. A user cannot click a window before that, nor press
// a terminal's key for it, so its first paint is not part of what a benchmark times.
void waitUntilShown(QWidget &window);
