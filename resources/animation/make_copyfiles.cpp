// Draws the progress window's clip: 34 frames of a sheet of paper flying from one folder to
// another, side by side in one strip (272 by 60 pixels a frame, transparent ground), written to
// the PNG named on the command line. Rebuild copyfiles.png with:
//   g++ -std=c++20 -fPIC make_copyfiles.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/mkclip
//   /tmp/mkclip copyfiles.png
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kFrames = 34;
constexpr int kWidth = 272;
constexpr int kHeight = 60;

void drawFolder(QPainter& p, QPointF at, bool open) {
    const QColor body(0xF0, 0xC8, 0x40), edge(0x80, 0x60, 0x10), back(0xD8, 0xA8, 0x28);
    p.setPen(QPen(edge, 1));
    QPainterPath tab;
    tab.moveTo(at + QPointF(0, 8));
    tab.lineTo(at + QPointF(4, 2));
    tab.lineTo(at + QPointF(18, 2));
    tab.lineTo(at + QPointF(22, 8));
    tab.closeSubpath();
    p.setBrush(back);
    p.drawPath(tab);
    p.drawRect(QRectF(at + QPointF(0, 8), QSizeF(48, 34)));
    p.setBrush(body);
    if (open) {
        QPainterPath flap;
        flap.moveTo(at + QPointF(0, 42));
        flap.lineTo(at + QPointF(6, 16));
        flap.lineTo(at + QPointF(54, 16));
        flap.lineTo(at + QPointF(48, 42));
        flap.closeSubpath();
        p.drawPath(flap);
    } else {
        p.drawRect(QRectF(at + QPointF(0, 14), QSizeF(48, 28)));
    }
}

void drawSheet(QPainter& p, QPointF centre, double angle, double squeeze) {
    p.save();
    p.translate(centre);
    p.rotate(angle);
    p.scale(squeeze, 1.0);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
    p.setBrush(Qt::white);
    QPainterPath sheet;
    sheet.moveTo(-9, -12);
    sheet.lineTo(5, -12);
    sheet.lineTo(9, -8);
    sheet.lineTo(9, 12);
    sheet.lineTo(-9, 12);
    sheet.closeSubpath();
    p.drawPath(sheet);
    p.setPen(QPen(QColor(0x30, 0x50, 0xC0), 1));
    for (int y = -6; y <= 8; y += 3) p.drawLine(QPointF(-6, y), QPointF(6, y));
    p.restore();
}

QImage frame(int n) {
    QImage img(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF from(34, 14), to(190, 14);
    drawFolder(p, from, true);
    drawFolder(p, to, true);
    // The sheet leaves the left folder, arcs over and drops into the right one, turning over
    // once on the way; the last frames show both folders alone before the next sheet.
    constexpr int kFlight = 28;
    if (n < kFlight) {
        const double t = double(n) / (kFlight - 1);
        const double x = from.x() + 26 + t * (to.x() - from.x());
        const double y = 30 - std::sin(t * M_PI) * 20;
        const double squeeze = std::abs(std::cos(t * M_PI));
        drawSheet(p, QPointF(x, y), -20 + 40 * t, std::max(0.15, squeeze));
    }
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QImage strip(kWidth * kFrames, kHeight, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    for (int n = 0; n < kFrames; ++n) p.drawImage(n * kWidth, 0, frame(n));
    p.end();
    return strip.save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
