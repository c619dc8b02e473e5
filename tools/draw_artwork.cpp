// Draws the wizard's pictures into resources/images/: the upright banner (a desktop computer on
// a blue ground), the button pictures (each two images side by side, normal and greyed), the
// icons of the destination page and the program's own icon in the sizes of the desktop's icon
// theme (velloran-16.png … velloran-256.png). Run `draw_artwork resources/images` after
// changing a drawing; the PNGs are committed.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>
#include <functional>

namespace {

using Drawing = std::function<void(QPainter&)>;

// The fill is needed because a new QImage holds undefined pixels. Whatever a drawing leaves
// untouched must have alpha 0, both for the finished icon and for greyed(), which tells shape from
// background by alpha alone.
QImage canvas(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    return image;
}

// Each picture gets a fresh painter, so a drawing may change pens, brushes, scale or render hints
// without restoring them, and may count on the painter's defaults.
QImage draw(int w, int h, const Drawing& drawing) {
    QImage image = canvas(w, h);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawing(p);
    return image;
}

// The greyed image of a disabled button: the shape in shadow grey with a white relief.
QImage greyed(const QImage& normal) {
    // The result goes to a second image because the loop still has to read the untouched alpha of
    // neighbouring pixels.
    QImage out = canvas(normal.width(), normal.height());
    for (int y = 0; y < normal.height(); ++y)
        for (int x = 0; x < normal.width(); ++x) {
            // Half opacity is the threshold, so antialiased edges turn into hard ones: a pixel is
            // either fully part of the shape or left transparent.
            if (qAlpha(normal.pixel(x, y)) < 128) continue;
            // White goes one pixel down and right, and only where the shape itself is absent. The
            // loop later skips that pixel for the same reason, so grey never overwrites the
            // relief. A lone opaque pixel at (3, 3) gives grey there and white at (4, 4). The
            // bounds tests come first and keep the last row and column from reading outside the
            // image.
            if (x + 1 < out.width() && y + 1 < out.height() &&
                qAlpha(normal.pixel(x + 1, y + 1)) < 128)
                out.setPixel(x + 1, y + 1, qRgba(255, 255, 255, 255));
            out.setPixel(x, y, qRgba(128, 128, 128, 255));
        }
    return out;
}

QImage pair(const QImage& normal) {
    // Twice the width, same height: a 16x16 drawing becomes 32x16, with the greyed half starting
    // at x = 16.
    QImage out = canvas(normal.width() * 2, normal.height());
    QPainter p(&out);
    p.drawImage(0, 0, normal);
    p.drawImage(normal.width(), 0, greyed(normal));
    return out;
}

void handRight(QPainter& p) {
    QPainterPath hand;
    hand.moveTo(1, 6);
    hand.lineTo(9, 6);
    hand.lineTo(15, 6.5);
    hand.quadTo(16, 8, 14.5, 8.5);
    hand.lineTo(9, 8.5);
    hand.lineTo(10, 10);
    hand.quadTo(10.5, 11.5, 9, 11.5);
    hand.lineTo(10, 13);
    hand.quadTo(9.5, 14.5, 8, 14);
    hand.lineTo(3, 14);
    hand.quadTo(1, 13.5, 1, 11);
    hand.closeSubpath();
    p.setPen(QPen(QColor(60, 40, 10), 1));
    p.setBrush(QColor(250, 220, 160));
    p.drawPath(hand);
    // The cuff comes after the hand so that it covers the hand's left edge.
    p.setPen(QPen(QColor(0, 0, 128), 1));
    p.setBrush(QColor(40, 80, 200));
    p.drawRect(QRectF(0, 5.5, 2.5, 9));
}

QImage hand(bool right) {
    QImage image = draw(16, 16, handRight);
    // Only the right hand is drawn; the left one is its horizontal mirror image, so a change to
    // handRight() alters both buttons.
    return right ? image : image.mirrored(true, false);
}

void checkMark(QPainter& p) {
    QPainterPath mark;
    mark.moveTo(2, 10);
    mark.lineTo(7, 15);
    mark.lineTo(16, 3);
    // One path is stroked twice, 4 units wide in dark green and then 2 units wide in bright green,
    // which leaves a dark rim of 1 unit on each side. No brush is set, so the open path is not
    // filled.
    p.setPen(QPen(QColor(0, 90, 0), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(mark);
    p.setPen(QPen(QColor(0, 190, 0), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(mark);
}

void redCross(QPainter& p) {
    // Both diagonals are drawn in the dark width before either is drawn in the bright one.
    // Finishing one diagonal at a time would run the second one's dark rim across the first. The
    // first entry spells out std::pair to give the list its element type.
    for (auto [width, colour] : {std::pair{4.0, QColor(120, 0, 0)}, {2.0, QColor(230, 0, 0)}}) {
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
        p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
    }
}

void lightning(QPainter& p) {
    QPolygonF bolt({{9, 1}, {3, 9}, {7.5, 9}, {5, 15}, {13, 6}, {8.5, 6}, {11, 1}});
    p.setPen(QPen(QColor(120, 80, 0), 1));
    p.setBrush(QColor(255, 210, 0));
    p.drawPolygon(bolt);
}

void grid(QPainter& p) {
    // One-pixel lines at whole coordinates stay sharp only without antialiasing.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0, 0, 128));
    p.setBrush(Qt::white);
    // With a one-pixel pen the outline covers x 1 to 14 and y 2 to 13, one more than the width and
    // height given. The grid lines below end on those same coordinates.
    p.drawRect(1, 2, 13, 11);
    p.fillRect(2, 3, 12, 3, QColor(0, 0, 160));
    for (int y : {6, 9}) p.drawLine(1, y, 14, y);
    for (int x : {5, 10}) p.drawLine(x, 2, x, 13);
}

void textFileIcon(QPainter& p) {
    QPolygonF sheet({{6, 2}, {21, 2}, {27, 8}, {27, 30}, {6, 30}});
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPolygon(sheet);
    p.drawPolyline(QPolygonF({{21, 2}, {21, 8}, {27, 8}}));
    p.setPen(QPen(QColor(0, 0, 140), 1.5));
    // Lines fall at y = 12, 16, 20 and 24; those not divisible by 8 stop at x = 22, the others at
    // 24, for a ragged right margin.
    for (int y = 12; y <= 26; y += 4) p.drawLine(QPointF(9, y), QPointF(y % 8 ? 22 : 24, y));
}

void tableIcon(QPainter& p) {
    p.setPen(QPen(QColor(90, 60, 0), 1));
    // Counting down draws the lowest disc first (top = 20, then 13, then 6), so each upper disc
    // overlaps the lid of the one beneath.
    for (int i = 2; i >= 0; --i) {
        const double top = 6 + i * 7;
        p.setBrush(QColor(240, 200, 90));
        p.drawRect(QRectF(5, top, 22, 8));
        p.setBrush(QColor(255, 230, 140));
        p.drawEllipse(QRectF(5, top - 3, 22, 6));
    }
}

void workbookIcon(QPainter& p) {
    p.setPen(QPen(QColor(0, 70, 0), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(6, 4, 22, 24));
    p.fillRect(QRectF(6.5, 4.5, 21, 5), QColor(30, 120, 50));
    for (double y = 14; y < 28; y += 5) p.drawLine(QPointF(6, y), QPointF(28, y));
    for (double x = 13; x < 28; x += 7) p.drawLine(QPointF(x, 9), QPointF(x, 28));
    // The two bars are translucent, so the grid lines drawn before them still show through.
    p.fillRect(QRectF(14, 15, 6, 12), QColor(30, 120, 50, 160));
    p.fillRect(QRectF(21, 20, 6, 7), QColor(30, 120, 50, 160));
}

void banner(QPainter& p) {
    QLinearGradient sky(0, 0, 0, 320);
    sky.setColorAt(0, QColor(0, 0, 96));
    sky.setColorAt(1, QColor(20, 60, 200));
    p.fillRect(0, 0, 90, 320, sky);
    p.setPen(Qt::NoPen);
    // Remainders scatter the dots instead of random numbers, so every run paints the same sky. For
    // i = 1 the dot sits at (53, 105) with alpha 67. Some land where the computer will be, such as
    // i = 3 at (69, 149), so this loop must precede the monitor.
    for (int i = 0; i < 14; ++i) {
        p.setBrush(QColor(255, 255, 255, 30 + (i * 37) % 60));
        p.drawEllipse(QPointF((i * 53) % 90, (i * 97) % 150 + 8), 1.2, 1.2);
    }
    // Monitor.
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(QColor(200, 200, 190));
    p.drawRoundedRect(QRectF(10, 140, 70, 58), 4, 4);
    QLinearGradient screen(0, 146, 0, 186);
    screen.setColorAt(0, QColor(0, 120, 130));
    screen.setColorAt(1, QColor(0, 60, 80));
    p.setBrush(screen);
    p.drawRect(QRectF(17, 146, 56, 40));
    p.setPen(QPen(QColor(180, 255, 200), 1.5));
    // The lengths come from y as well: 31 units at y = 153, up to 39 at y = 177. The remainder
    // keeps them under 40, so no line passes the screen's right edge at x = 73.
    for (int y = 153; y < 182; y += 6) p.drawLine(QPointF(22, y), QPointF(22 + (y * 7) % 40, y));
    p.setPen(QPen(QColor(60, 60, 60), 1.5));
    p.setBrush(QColor(180, 180, 170));
    p.drawRect(QRectF(36, 198, 18, 8));
    // System unit.
    p.setBrush(QColor(210, 210, 200));
    p.drawRect(QRectF(6, 206, 78, 28));
    p.setBrush(QColor(60, 60, 60));
    p.drawRect(QRectF(14, 214, 26, 4));
    p.drawRect(QRectF(14, 222, 26, 4));
    p.setBrush(QColor(0, 200, 0));
    p.drawEllipse(QPointF(74, 226), 2, 2);
    // Keyboard.
    p.setBrush(QColor(200, 200, 190));
    QPolygonF keyboard({{4, 252}, {86, 252}, {82, 240}, {8, 240}});
    p.drawPolygon(keyboard);
    p.setPen(QPen(QColor(110, 110, 100), 1));
    // Each row starts 2 units further right and 3.3 lower; the last ends at y = 250.6, just inside
    // the keyboard's lower edge at 252.
    for (int row = 0; row < 3; ++row)
        for (int x = 12 + row * 2; x < 78; x += 6) p.drawRect(QRectF(x, 242 + row * 3.3, 4, 2));
    // Floor shadow.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 40, 90));
    p.drawEllipse(QRectF(2, 252, 86, 10));
}

// The program's icon, drawn on a 64-unit square at any size: a table's stacked discs handing
// their records over, along a green arrow, to a sheet of text.
void programIcon(QPainter& p, int size) {
    // Pen widths scale along with the shapes: at size 16 the factor is 0.25 and a 1.6 pen becomes
    // 0.4 pixels. The divisor must stay a floating-point number, since integer division would give
    // 0 for sizes below 64.
    p.scale(size / 64.0, size / 64.0);
    // Sheet.
    QPolygonF sheet({{28, 14}, {50, 14}, {60, 24}, {60, 62}, {28, 62}});
    p.setPen(QPen(QColor(40, 40, 60), 1.6));
    p.setBrush(Qt::white);
    p.drawPolygon(sheet);
    p.setBrush(QColor(215, 220, 235));
    p.drawPolygon(QPolygonF({{50, 14}, {50, 24}, {60, 24}}));
    p.setPen(QPen(QColor(0, 0, 140), 3, Qt::SolidLine, Qt::FlatCap));
    for (int y = 32; y <= 56; y += 6) p.drawLine(QPointF(34, y), QPointF(y % 12 ? 54 : 50, y));
    // Table.
    p.setPen(QPen(QColor(90, 60, 0), 1.6));
    for (int i = 2; i >= 0; --i) {
        const double top = 10 + i * 11;
        p.setBrush(QColor(240, 200, 90));
        p.drawRect(QRectF(3, top, 30, 13));
        p.setBrush(QColor(255, 230, 140));
        p.drawEllipse(QRectF(3, top - 5, 30, 10));
    }
    // The lowest disc's box ends in a straight line at y = 45. A borderless ellipse covers most of
    // it, and the arc then outlines the rounded bottom. Qt counts arc angles in sixteenths of a
    // degree, counter-clockwise, so starting at 180 and spanning 180 gives the lower half.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(240, 200, 90));
    p.drawEllipse(QRectF(3.8, 38.2, 28.4, 9.6));
    p.setPen(QPen(QColor(90, 60, 0), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(3, 38, 30, 10), 180 * 16, 180 * 16);
    // Arrow.
    QPainterPath arrow;
    arrow.moveTo(14, 48);
    arrow.quadTo(16, 58, 30, 56);
    arrow.lineTo(30, 50);
    arrow.lineTo(42, 58.5);
    arrow.lineTo(30, 67);
    arrow.lineTo(30, 62);
    arrow.quadTo(10, 64, 8, 48);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(0, 80, 0), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(40, 170, 60));
    // The shift brings the arrow inside the square: its lowest point moves from y = 67 to 59, and
    // its tip from (42, 58.5) to (48, 50.5), on the sheet. It is drawn last to lie over both table
    // and sheet.
    p.drawPath(arrow.translated(6, -8));
}

bool save(const QImage& image, const QString& dir, const QString& name) {
    const QString path = QDir(dir).filePath(name);
    // QImage picks the file format from the name's suffix and does not create directories, which
    // is why main() makes the path first.
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform plugin while the application object is constructed, so this has to
    // come before it. It replaces any value already in the environment, and no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Checked after the application object exists, because Qt removes the options it recognises
    // from argc and argv.
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_artwork OUTDIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(dir);
    bool ok = save(draw(90, 320, banner), dir, "banner.png");
    // The &= operator does not short-circuit, so a failed file does not stop the remaining ones;
    // it only turns the exit code into 1.
    ok &= save(pair(hand(true)), dir, "next.png");
    ok &= save(pair(hand(false)), dir, "prev.png");
    // This one needs 18 units: the mark reaches x = 16 and its 4-unit pen adds 2 more.
    ok &= save(pair(draw(18, 18, checkMark)), dir, "done.png");
    ok &= save(pair(draw(16, 16, redCross)), dir, "cancel.png");
    ok &= save(pair(draw(16, 16, lightning)), dir, "test.png");
    ok &= save(pair(draw(16, 16, grid)), dir, "result.png");
    ok &= save(draw(32, 32, textFileIcon), dir, "textfile.png");
    ok &= save(draw(32, 32, tableIcon), dir, "table.png");
    ok &= save(draw(32, 32, workbookIcon), dir, "workbook.png");
    // The icon is redrawn for each size rather than scaled from one bitmap. The lambda carries the
    // size because a Drawing receives nothing but the painter.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        ok &= save(draw(size, size, [size](QPainter& p) { programIcon(p, size); }), dir,
                   QStringLiteral("velloran-%1.png").arg(size));
    return ok ? 0 : 1;
}
