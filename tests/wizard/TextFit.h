// Whether every text of a window is shown whole: each label's, button's, radio button's, check
// box's, group box's and header section's text, set in the font the control really has and with
// its own word wrap, must lie inside the control and inside every parent that clips it.
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>
#include <QWidget>

#include "widgets/Gauge.h"
#include "widgets/GlyphButton.h"

namespace wizard_test {

namespace textfit {

// Measures texts against the space their controls give them. clippedTexts walks a window and its
// descendants and hands each visible one to the function for its kind, which works out where the
// text is set and the room for it, in the control's own coordinates. Most pass both to check,
// which also applies the parents' clipping; header sections are compared on the spot. Faults
// gather in one list that is only appended to, each worded by describe. Geometry is read as it
// stands, so the window has to be shown and laid out first.
inline QString describe(const QWidget* w, const QString& text, const QRect& need,
                        const QRect& room) {
    // QFontInfo gives the font the system matched, not the one requested, so a substitute shows up
    // by name in the fault.
    return QStringLiteral("%1 (%2, %3 px %4) \"%5\": needs %6x%7, has %8x%9")
        .arg(w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                       : w->objectName())
        .arg(QFontInfo(w->font()).family())
        .arg(QFontInfo(w->font()).pixelSize())
        .arg(w->font().bold() ? QStringLiteral("bold") : QString())
        .arg(text)
        .arg(need.width())
        .arg(need.height())
        .arg(room.width())
        .arg(room.height());
}

// The part of `w`'s rectangle (in its own coordinates) that its parents let show.
inline QRect visibleRect(const QWidget* w) {
    QRect visible = w->rect();
    QPoint offset(0, 0);
    // offset grows into the position of w within each parent in turn, and shifting the parent's
    // rectangle back by it gives that rectangle in w's coordinates. With w 95 wide at x = 10 in a
    // parent 100 wide, the parent spans -10 to 89, and 90 pixels of w remain.
    for (const QWidget* p = w; p && !p->isWindow(); p = p->parentWidget()) {
        offset += p->pos();
        const QWidget* parent = p->parentWidget();
        if (!parent) break;
        visible &= parent->rect().translated(-offset);
    }
    return visible;
}

// Records a fault when `drawn` (where the text is set, in w's coordinates) leaves `room` or
// what the parents show of the control.
inline void check(const QWidget* w, const QString& text, const QRect& drawn, const QRect& room,
                  QStringList& faults) {
    const QRect visible = room & visibleRect(w);
    // A text small enough for the room still counts as a fault when it is set partly outside or a
    // parent cuts it. A control wholly outside a parent has a null visible rectangle, which
    // contains nothing, so it is reported too.
    if (drawn.width() > room.width() || drawn.height() > room.height() || !visible.contains(drawn))
        faults << describe(w, text, drawn, visible);
}

inline QString withoutMnemonic(QString text) {
    // Doubled ampersands are parked as \x01 so that removing the single ones spares them: "R&&D
    // &Next" ends as "R&D Next".
    text.replace(QLatin1String("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text;
}

inline void checkLabel(const QLabel* label, QStringList& faults) {
    // Rich text is skipped because font metrics would measure its tags as plain characters.
    if (label->text().isEmpty() || label->textFormat() == Qt::RichText ||
        (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
        return;
    const int m = label->margin();
    const QRect room = label->contentsRect().adjusted(m, m, -m, -m);
    int flags = int(QStyle::visualAlignment(label->layoutDirection(), label->alignment()));
    if (label->wordWrap()) flags |= Qt::TextWordWrap;
    // The rectangle comes back placed by the alignment and may be larger than the room, for
    // example when the wrapped lines are too tall; that excess is what check detects.
    const QRect drawn = label->fontMetrics().boundingRect(room, flags, label->text());
    check(label, label->text(), drawn, room, faults);
}

// Push, radio, check and tool buttons: the caption (and picture) within the style's contents
// rectangle of the control.
inline void checkButton(const QAbstractButton* button, QStringList& faults) {
    const QString text = withoutMnemonic(button->text());
    if (text.isEmpty()) return;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    QStyle::SubElement element = QStyle::SE_PushButtonContents;
    // The picture takes its width plus a gap of 4, so a 16 pixel icon beside a 50 pixel caption
    // needs 70.
    int picture = option.icon.isNull() ? 0 : option.iconSize.width() + 4;
    if (qobject_cast<const QRadioButton*>(button)) {
        element = QStyle::SE_RadioButtonContents;
    } else if (qobject_cast<const QCheckBox*>(button)) {
        element = QStyle::SE_CheckBoxContents;
    } else if (auto* glyph = qobject_cast<const widgets::GlyphButton*>(button)) {
        // A glyph button is measured by its current image, which replaces the icon width worked
        // out above.
        picture = glyph->currentImage().isNull() ? 0 : glyph->currentImage().width() + 4;
    } else if (qobject_cast<const QToolButton*>(button)) {
        element = QStyle::SE_PushButtonContents;
        picture = 0;
    }
    QRect room = button->style()->subElementRect(element, &option, button);
    // Tool buttons are given their whole rectangle less 2 pixels a side in place of the style's
    // answer.
    if (qobject_cast<const QToolButton*>(button)) room = button->rect().adjusted(2, 2, -2, -2);
    const QFontMetrics metrics = button->fontMetrics();
    const QSize need(metrics.horizontalAdvance(text) + picture, metrics.height());
    QRect drawn(QPoint(0, 0), need);
    drawn.moveCenter(room.center());
    // Radio and check captions start at the left edge of their contents, so a long one runs out on
    // the right; the others stay centred and run out on both sides.
    if (element != QStyle::SE_PushButtonContents) drawn.moveLeft(room.left());
    check(button, text, drawn, room, faults);
}

inline void checkGroupBox(const QGroupBox* box, QStringList& faults) {
    if (box->title().isEmpty()) return;
    // initStyleOption is protected in QGroupBox, so the fields the style needs are filled by hand.
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.lineWidth = 1;
    option.midLineWidth = 0;
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    if (box->isFlat()) option.features |= QStyleOptionFrame::Flat;
    const QRect drawn =
        box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    const QSize text = box->fontMetrics().size(Qt::TextShowMnemonic, box->title());
    // The style's label rectangle gives the position, but the larger size counts: a rectangle 60
    // wide for a title of 75 is checked as 75.
    QRect need = drawn;
    need.setWidth(qMax(drawn.width(), text.width()));
    need.setHeight(qMax(drawn.height(), text.height()));
    check(box, box->title(), need, box->rect(), faults);
}

inline void checkHeader(const QHeaderView* header, QStringList& faults) {
    if (!header->model()) return;
    const int margin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i)) continue;
        const QString text =
            header->model()->headerData(i, header->orientation(), Qt::DisplayRole).toString();
        const int position = header->sectionViewportPosition(i);
        const QRect room(position + margin, 0, header->sectionSize(i) - 2 * margin,
                         header->height());
        QRect drawn(QPoint(0, 0), header->fontMetrics().size(0, text));
        drawn.moveTopLeft(QPoint(room.left(), room.top() + (room.height() - drawn.height()) / 2));
        // Sizes alone are compared, without visibleRect, so a section scrolled out of view is no
        // fault by itself.
        if (drawn.width() > room.width() || drawn.height() > room.height())
            faults << describe(header, text, drawn, room);
    }
}

inline void checkGauge(const widgets::Gauge* gauge, QStringList& faults) {
    // Full progress is measured whatever the gauge shows now, so the result does not depend on how
    // far it has run.
    const QString text = QStringLiteral("100%");
    QRect drawn(QPoint(0, 0), gauge->fontMetrics().size(0, text));
    drawn.moveCenter(gauge->rect().center());
    check(gauge, text, drawn, gauge->rect().adjusted(1, 1, -1, -1), faults);
}

}  // namespace textfit

// The texts of `window` and its visible children that are not shown whole, each described
// with the control's name, font, text and sizes; empty when every text fits.
inline QStringList clippedTexts(const QWidget* window) {
    QStringList faults;
    // findChildren returns descendants only, so the window itself is put in first.
    QList<const QWidget*> widgets{window};
    for (const QWidget* child : window->findChildren<const QWidget*>()) widgets << child;
    for (const QWidget* w : widgets) {
        // A widget under a hidden parent is not visible either, which leaves out wizard pages not
        // on show. A window that was never shown yields an empty list.
        if (!w->isVisible()) continue;
        if (auto* label = qobject_cast<const QLabel*>(w))
            textfit::checkLabel(label, faults);
        else if (auto* button = qobject_cast<const QAbstractButton*>(w))
            textfit::checkButton(button, faults);
        else if (auto* box = qobject_cast<const QGroupBox*>(w))
            textfit::checkGroupBox(box, faults);
        else if (auto* header = qobject_cast<const QHeaderView*>(w))
            textfit::checkHeader(header, faults);
        else if (auto* gauge = qobject_cast<const widgets::Gauge*>(w))
            textfit::checkGauge(gauge, faults);
    }
    return faults;
}

}  // namespace wizard_test
