/*
 * Builds the program's font, sized in pixels, not points, so that screen resolution does not
 * change its height.
 */
#include "widgets/WizardFont.h"

#include <QStringList>

namespace widgets {

QFont wizardFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                      QStringLiteral("Arial"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

}  // namespace widgets
