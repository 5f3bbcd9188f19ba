// Draws the wizard window's background, the two faces of its image buttons and the
// program's icon.
//   DrawArtwork <folder>   writes background.png, button_released.png, button_pressed.png
//                          and icon-<size>.png for the icon theme's sizes
//
// The layout follows the window: a 184-pixel panel on the left with the emblem and a
// blueprint drawing, a header for the two white title lines at (200, 72) and (200, 91),
// a framed working area from (190, 118) to (678, 448) for the pages' text boxes, tree
// and progress bars, and a footer band from y = 452 holding the buttons at y = 462.

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>

namespace {

constexpr int Width = 694;
constexpr int Height = 497;
constexpr int PanelWidth = 184;
constexpr int FooterTop = 452;

const QColor Ink(150, 215, 235);

QPen BlueprintPen(int alpha, qreal width = 1.0)
{
    QColor c = Ink;
    c.setAlpha(alpha);
    QPen pen(c, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    return pen;
}

void DrawGrid(QPainter &p, const QRectF &area)
{
    p.save();
    p.setClipRect(area);
    for (int x = int(area.left()); x <= area.right(); x += 10) {
        const bool major = (x - int(area.left())) % 50 == 0;
        p.setPen(BlueprintPen(major ? 34 : 14));
        p.drawLine(QPointF(x + 0.5, area.top()), QPointF(x + 0.5, area.bottom()));
    }
    for (int y = int(area.top()); y <= area.bottom(); y += 10) {
        const bool major = (y - int(area.top())) % 50 == 0;
        p.setPen(BlueprintPen(major ? 34 : 14));
        p.drawLine(QPointF(area.left(), y + 0.5), QPointF(area.right(), y + 0.5));
    }
    p.restore();
}

// A dimension line with ticks at both ends and its figure in the middle.
void DrawDimension(QPainter &p, QPointF a, QPointF b, const QString &figure, bool vertical)
{
    p.setPen(BlueprintPen(120));
    p.drawLine(a, b);
    const QPointF tick = vertical ? QPointF(3, -3) : QPointF(3, -3);
    p.drawLine(a - tick, a + tick);
    p.drawLine(b - tick, b + tick);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(8);
    p.setFont(f);
    p.setPen(BlueprintPen(150));
    const QPointF mid = (a + b) / 2;
    if (vertical) {
        p.save();
        p.translate(mid.x() - 3, mid.y());
        p.rotate(-90);
        p.drawText(QRectF(-20, -10, 40, 10), Qt::AlignCenter, figure);
        p.restore();
    } else {
        p.drawText(QRectF(mid.x() - 20, mid.y() - 11, 40, 10), Qt::AlignCenter, figure);
    }
}

// An elevation of a two-storey building with its dimensions, in the blueprint style.
void DrawBuilding(QPainter &p)
{
    const qreal left = 34, right = 150, ground = 414, eaves = 328, ridge = 292;
    p.setRenderHint(QPainter::Antialiasing, true);

    // Ground line and hatching under it.
    p.setPen(BlueprintPen(150, 1.2));
    p.drawLine(QPointF(18, ground), QPointF(166, ground));
    p.setPen(BlueprintPen(60));
    for (qreal x = 20; x < 166; x += 7)
        p.drawLine(QPointF(x, ground + 7), QPointF(x + 6, ground + 1));

    // Walls, roof and chimney.
    QPainterPath outline;
    outline.moveTo(left, ground);
    outline.lineTo(left, eaves);
    outline.lineTo((left + right) / 2, ridge);
    outline.lineTo(right, eaves);
    outline.lineTo(right, ground);
    p.setPen(BlueprintPen(190, 1.4));
    p.setBrush(QColor(150, 215, 235, 14));
    p.drawPath(outline);
    p.setBrush(Qt::NoBrush);
    p.setPen(BlueprintPen(120));
    p.drawLine(QPointF(left - 6, eaves + 3), QPointF((left + right) / 2, ridge - 3));
    p.drawLine(QPointF((left + right) / 2, ridge - 3), QPointF(right + 6, eaves + 3));
    p.setPen(BlueprintPen(170, 1.2));
    p.drawRect(QRectF(118, 296, 9, 18));

    // Floor line, windows and door.
    p.setPen(BlueprintPen(70));
    p.drawLine(QPointF(left, 371), QPointF(right, 371));
    p.setPen(BlueprintPen(170));
    for (qreal x : {46.0, 78.0, 110.0}) {
        p.drawRect(QRectF(x, 338, 20, 22));
        p.drawLine(QPointF(x + 10, 338), QPointF(x + 10, 360));
        p.drawLine(QPointF(x, 349), QPointF(x + 20, 349));
    }
    for (qreal x : {46.0, 110.0}) {
        p.drawRect(QRectF(x, 381, 20, 22));
        p.drawLine(QPointF(x + 10, 381), QPointF(x + 10, 403));
    }
    p.drawRect(QRectF(80, 380, 17, 34));
    p.drawEllipse(QPointF(93, 398), 1.2, 1.2);
    // Attic window.
    p.drawEllipse(QPointF((left + right) / 2, 314), 6, 6);

    // Dimensions.
    DrawDimension(p, QPointF(left, 432), QPointF(right, 432), QStringLiteral("12 000"), false);
    DrawDimension(p, QPointF(22, ground), QPointF(22, eaves), QStringLiteral("6 600"), true);
    p.setPen(BlueprintPen(60));
    p.drawLine(QPointF(left, ground + 2), QPointF(left, 436));
    p.drawLine(QPointF(right, ground + 2), QPointF(right, 436));
    p.drawLine(QPointF(18, eaves), QPointF(left - 2, eaves));

    // Axis marks under the drawing.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(8);
    f.setBold(true);
    p.setFont(f);
    for (auto [x, mark] :
         {std::pair {left, QStringLiteral("1")}, std::pair {right, QStringLiteral("2")}}) {
        p.setPen(BlueprintPen(150));
        p.drawEllipse(QPointF(x, 444), 5.5, 5.5);
        p.drawText(QRectF(x - 6, 438, 12, 12), Qt::AlignCenter, mark);
    }
}

// The emblem: a rounded tile with a stylised roof over three rising bars.
void DrawEmblem(QPainter &p, const QRectF &tile)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    QLinearGradient fill(tile.topLeft(), tile.bottomRight());
    fill.setColorAt(0, QColor(64, 200, 214));
    fill.setColorAt(1, QColor(18, 118, 150));
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.setBrush(fill);
    p.drawRoundedRect(tile, 8, 8);

    const qreal cx = tile.center().x();
    QPainterPath roof;
    roof.moveTo(tile.left() + 8, tile.top() + 19);
    roof.lineTo(cx, tile.top() + 8);
    roof.lineTo(tile.right() - 8, tile.top() + 19);
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roof);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const qreal base = tile.bottom() - 8;
    const qreal barWidth = 5;
    const qreal heights[] = {7, 11, 15};
    for (int i = 0; i < 3; ++i) {
        const qreal x = cx - 10.5 + i * 8;
        p.drawRoundedRect(QRectF(x, base - heights[i], barWidth, heights[i]), 1, 1);
    }
}

// The emblem alone on a transparent square: the window's and the desktop's icon.
QImage DrawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.scale(size / 44.0, size / 44.0);
    DrawEmblem(p, QRectF(1, 1, 42, 42));
    return image;
}

QImage DrawBackground()
{
    QImage image(Width, Height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    // Deep blue to teal, across the whole window.
    QLinearGradient base(0, 0, Width, Height);
    base.setColorAt(0, QColor(10, 34, 62));
    base.setColorAt(0.55, QColor(12, 58, 84));
    base.setColorAt(1, QColor(13, 82, 96));
    p.fillRect(image.rect(), base);

    // A soft light in the upper right behind the title.
    QRadialGradient glow(QPointF(560, 40), 300);
    glow.setColorAt(0, QColor(90, 190, 210, 60));
    glow.setColorAt(1, QColor(90, 190, 210, 0));
    p.fillRect(image.rect(), glow);

    // Left panel: darker, with the blueprint grid.
    QLinearGradient panel(0, 0, 0, Height);
    panel.setColorAt(0, QColor(6, 24, 44, 235));
    panel.setColorAt(1, QColor(8, 44, 60, 235));
    p.fillRect(QRectF(0, 0, PanelWidth, Height), panel);
    DrawGrid(p, QRectF(0, 0, PanelWidth, FooterTop));
    QLinearGradient edge(0, 0, 0, Height);
    edge.setColorAt(0, QColor(70, 200, 220, 0));
    edge.setColorAt(0.3, QColor(70, 200, 220, 160));
    edge.setColorAt(1, QColor(70, 200, 220, 20));
    p.fillRect(QRectF(PanelWidth - 1, 0, 1, Height), edge);

    // Emblem and name.
    DrawEmblem(p, QRectF(20, 26, 42, 42));
    QFont name(QStringLiteral("DejaVu Sans"));
    name.setPixelSize(17);
    name.setBold(true);
    name.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(name);
    p.setPen(Qt::white);
    p.drawText(QPointF(71, 48), QStringLiteral("QUORIX"));
    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(10);
    p.setFont(sub);
    p.setPen(QColor(150, 215, 235));
    p.drawText(QPointF(72, 63), QStringLiteral("Ворно - Велта 6"));

    // A few notes of the drawing sheet.
    p.setPen(BlueprintPen(110));
    p.drawLine(QPointF(20, 96), QPointF(164, 96));
    QFont note(QStringLiteral("DejaVu Sans"));
    note.setPixelSize(9);
    p.setFont(note);
    p.setPen(QColor(150, 215, 235, 170));
    p.drawText(QRectF(20, 104, 150, 14), Qt::AlignLeft, QStringLiteral("Экспресс обновление"));
    p.setPen(QColor(150, 215, 235, 110));
    p.drawText(QRectF(20, 118, 150, 14), Qt::AlignLeft,
               QStringLiteral("файлов и настроек клиента"));

    DrawBuilding(p);

    // Title underline in the header.
    QLinearGradient accent(200, 0, 668, 0);
    accent.setColorAt(0, QColor(64, 200, 214, 230));
    accent.setColorAt(0.7, QColor(64, 200, 214, 90));
    accent.setColorAt(1, QColor(64, 200, 214, 0));
    p.fillRect(QRectF(200, 110, 468, 2), accent);

    // The working area: a quiet frame around the pages' boxes.
    const QRectF work(190.5, 117.5, 487, 330);
    p.setPen(QPen(QColor(255, 255, 255, 34), 1));
    p.setBrush(QColor(255, 255, 255, 12));
    p.drawRoundedRect(work, 6, 6);

    // Footer band with the buttons.
    p.fillRect(QRectF(PanelWidth, FooterTop, Width - PanelWidth, Height - FooterTop),
               QColor(0, 10, 24, 90));
    p.fillRect(QRectF(PanelWidth, FooterTop, Width - PanelWidth, 1), QColor(255, 255, 255, 40));
    p.fillRect(QRectF(0, FooterTop, PanelWidth - 1, 1), QColor(150, 215, 235, 50));
    QFont foot(QStringLiteral("DejaVu Sans"));
    foot.setPixelSize(9);
    p.setFont(foot);
    p.setPen(QColor(150, 215, 235, 120));
    p.drawText(QRectF(20, FooterTop + 15, 160, 14), Qt::AlignLeft, QStringLiteral("© Quorix"));
    p.end();
    return image;
}

QImage DrawButton(bool pressed)
{
    QImage image(77, 25, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF body(0.5, 0.5, 76, 24);

    QLinearGradient fill(0, 0, 0, 25);
    if (!pressed) {
        fill.setColorAt(0, QColor(255, 255, 255));
        fill.setColorAt(0.46, QColor(236, 242, 247));
        fill.setColorAt(0.5, QColor(219, 229, 238));
        fill.setColorAt(1, QColor(232, 240, 246));
    } else {
        fill.setColorAt(0, QColor(184, 203, 219));
        fill.setColorAt(0.5, QColor(205, 219, 231));
        fill.setColorAt(1, QColor(226, 235, 243));
    }
    p.setPen(QPen(pressed ? QColor(62, 92, 120) : QColor(96, 126, 152), 1));
    p.setBrush(fill);
    p.drawRoundedRect(body, 4, 4);

    if (!pressed) {
        // Gloss on the upper half and a light inner edge.
        QLinearGradient gloss(0, 1, 0, 12);
        gloss.setColorAt(0, QColor(255, 255, 255, 200));
        gloss.setColorAt(1, QColor(255, 255, 255, 40));
        p.setPen(Qt::NoPen);
        p.setBrush(gloss);
        p.drawRoundedRect(QRectF(2, 1.5, 73, 10.5), 3, 3);
        p.setPen(QPen(QColor(64, 200, 214, 120), 1));
        p.drawLine(QPointF(4, 23.5), QPointF(73, 23.5));
    } else {
        // Shadow along the top edge: the face sits lower.
        QLinearGradient shade(0, 1, 0, 6);
        shade.setColorAt(0, QColor(20, 40, 60, 70));
        shade.setColorAt(1, QColor(20, 40, 60, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shade);
        p.drawRoundedRect(QRectF(1.5, 1.5, 74, 6), 3, 3);
    }
    p.end();
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: DrawArtwork <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]) + QLatin1Char('/');
    bool ok = DrawBackground().save(folder + QStringLiteral("background.png"));
    ok = DrawButton(false).save(folder + QStringLiteral("button_released.png")) && ok;
    ok = DrawButton(true).save(folder + QStringLiteral("button_pressed.png")) && ok;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        ok = DrawIcon(size).save(folder + QStringLiteral("icon-%1.png").arg(size)) && ok;
    if (!ok) {
        std::fprintf(stderr, "DrawArtwork: cannot write the pictures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
