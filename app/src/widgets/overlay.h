#pragma once

#include <QList>

#include <functional>

class QWidget;

// Layers laid over a window's content that hold its keyboard while they show (the notifications
// panel, the picture viewer). The window's shortcuts never act behind one: a shortcut of the
// window pressed while one shows closes it first, then acts, so the focus never lands under it.
namespace veldra::overlay {

// Marks `layer` as an overlay of its window; `close` is how it closes (giving the focus back).
void mark(QWidget *layer, std::function<void()> close);
// The window's overlays that show now.
QList<QWidget *> shown(QWidget *window);
// Closes every overlay shown over the window; true when there was one.
bool closeAll(QWidget *window);

} // namespace veldra::overlay
