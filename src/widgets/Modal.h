// Modal windows of the wizard are run through execModal, so that tests can answer them:
// with a hook installed the window is shown, handed to the hook (which inspects and closes
// it) and its result returned, without a nested event loop that would block.
#pragma once

#include <functional>

class QDialog;

namespace widgets {

using ModalHook = std::function<void(QDialog&)>;

// Installs (or removes, with an empty function) the hook; returns the previous one.
ModalHook setModalHook(ModalHook hook);

// dialog.exec(), or the hook when one is installed.
int execModal(QDialog& dialog);

}  // namespace widgets
