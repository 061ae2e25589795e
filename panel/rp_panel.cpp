/*
 * Each handler lets QWidget handle the event first and then emits its signals, so connected slots
 * run after the base handling.
 */
#include "panel/rp_panel.h"

RPPanel::RPPanel(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

void RPPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Q_EMIT shown();
  Q_EMIT viewChanged(true);
}

void RPPanel::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  Q_EMIT hidden();
  Q_EMIT viewChanged(false);
}

void RPPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Q_EMIT resized();
}
