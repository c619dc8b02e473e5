/*
 * Runs a dialog by exec(), or shows it and lets the installed hook answer it.
 */
#include "widgets/Modal.h"

#include <QDialog>

namespace widgets {

namespace {
ModalHook& hook() {
    static ModalHook h;
    return h;
}
}  // namespace

ModalHook setModalHook(ModalHook h) {
    ModalHook previous = std::move(hook());
    hook() = std::move(h);
    return previous;
}

int execModal(QDialog& dialog) {
    if (!hook()) return dialog.exec();
    // A hook that sets no result thus yields Rejected, not an earlier result.
    dialog.setResult(QDialog::Rejected);
    dialog.show();
    hook()(dialog);
    dialog.hide();
    return dialog.result();
}

}  // namespace widgets
