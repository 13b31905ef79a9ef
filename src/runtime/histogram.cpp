// A histogram drawn into a picture control with QPainter: bars in two colours, shaded
// spans, vertical lines and a legend beside the plot. The program hands plain numbers down.
#include "internal_ui.h"
#include "panel_registry.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace runtime {

using namespace detail;

namespace {

// Keeps a copy of each histogram last given to a (panel, control) pair, so DrawnHistogram can hand
// back what a picture shows; a later call for the same pair replaces it, and nothing here removes
// entries.
std::map<std::pair<int, int>, Histogram> drawn; // (panel, control) -> the last one given

// The legend takes this many pixels on the right of the picture; the plot gets the rest.
constexpr int legendWidth = 190;
constexpr int margin = 10, axisBelow = 40, titleAbove = 22;

QColor colour(int rgb, int alpha = 255) {
    QColor c = detail::rgb(rgb);
    c.setAlpha(alpha);
    return c;
}

// The plot's geometry: x of a value's left edge, a bar's width.
struct Frame {
    QRect plot;
    int values;
    // A value's left edge, scaled across the plot: with a plot 400 wide and 200 values, x(50) is
    // the plot's left plus 100.
    double x(double v) const { return plot.left() + v * plot.width() / values; }
    // A bar is at least one pixel wide, even when there are more values than pixels: 1000 values
    // in 400 pixels would give 0.4, drawn as 1.
    double barWidth() const { return std::max(1.0, double(plot.width()) / values); }
};

void drawBars(QPainter& p, const Frame& f, const Histogram& h) {
    const int most = h.counts.empty() ? 0 : *std::max_element(h.counts.begin(), h.counts.end());
    // All counts zero (or none at all) draws no bars, and it also keeps the division below from
    // being by zero.
    if (most <= 0) return;
    for (int v = 0; v < int(h.counts.size()); ++v) {
        if (h.counts[std::size_t(v)] <= 0) continue;
        // Heights follow the square root of count over the largest count, so small counts stay
        // visible: 25 of a largest 100 gives half the plot's height.
        const double height = std::sqrt(double(h.counts[std::size_t(v)]) / most) * f.plot.height();
        const QRectF bar(f.x(v), f.plot.bottom() - height, f.barWidth(), height);
        // Values up to and including split take the low colour; the rest take the high colour.
        p.fillRect(bar, colour(v <= h.split ? h.lowColor : h.highColor));
    }
}

void drawAxis(QPainter& p, const Frame& f, const Histogram& h) {
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(f.plot.bottomLeft(), f.plot.bottomRight());
    const QFontMetrics fm(p.font());
    // A tick and number every 50 values, including the last value when it is a multiple of 50;
    // with 256 values the ticks are 0, 50, ..., 250.
    for (int v = 0; v <= f.values; v += 50) {
        const int x = int(std::lround(f.x(v)));
        p.drawLine(x, f.plot.bottom(), x, f.plot.bottom() + 4);
        const QString text = QString::number(v);
        p.drawText(x - fm.horizontalAdvance(text) / 2, f.plot.bottom() + 6 + fm.ascent(), text);
    }
    const QString title = QString::fromStdString(h.xTitle);
    p.drawText(QRect(f.plot.left(), f.plot.bottom() + 20, f.plot.width(), 18), Qt::AlignCenter,
               title);
    p.setPen(QColor(90, 90, 90));
    p.drawText(QRect(f.plot.left(), margin, f.plot.width(), titleAbove - 4), Qt::AlignLeft,
               "records (square-root scale)");
}

void drawSpansAndLines(QPainter& p, const Frame& f, const Histogram& h) {
    for (const HistogramSpan& s : h.spans) {
        // A span shades both its ends, whichever order they come in: from 10 to 5 shades from x(5)
        // to x(11).
        const double left = f.x(std::min(s.from, s.to)), right = f.x(std::max(s.from, s.to) + 1);
        p.fillRect(QRectF(left, f.plot.top(), right - left, f.plot.height()), colour(s.color, 50));
    }
    for (const HistogramLine& l : h.lines) {
        // A line stands at the middle of its value's bar, not at its left edge.
        const double x = f.x(l.value) + f.barWidth() / 2;
        p.setPen(QPen(colour(l.color), 2, l.dashed ? Qt::DashLine : Qt::SolidLine));
        p.drawLine(QPointF(x, f.plot.top()), QPointF(x, f.plot.bottom()));
    }
}

// One entry: a sample of its look, then its words.
void legendEntry(QPainter& p, int x, int& y, const QString& text, const QBrush& fill,
                 const QPen& line) {
    const QFontMetrics fm(p.font());
    // A span or bar entry shows a filled swatch; a line entry passes Qt::NoBrush and shows a short
    // stroke in the line's pen.
    if (fill.style() != Qt::NoBrush)
        p.fillRect(QRect(x, y + 3, 22, 10), fill);
    else {
        p.setPen(line);
        p.drawLine(x, y + 8, x + 22, y + 8);
    }
    p.setPen(Qt::black);
    // The words wrap in a box at most three lines tall, and y moves down by the height actually
    // used plus 6, so the next entry follows directly.
    const QRect box(x + 28, y, legendWidth - 34, 3 * fm.height());
    QRect used;
    p.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text, &used);
    y += std::max(fm.height(), used.height()) + 6;
}

void drawLegend(QPainter& p, int x, const Histogram& h) {
    // The legend starts level with the plot's top.
    int y = margin + titleAbove;
    if (!h.lowLabel.empty())
        legendEntry(p, x, y, QString::fromStdString(h.lowLabel), colour(h.lowColor), {});
    if (!h.highLabel.empty())
        legendEntry(p, x, y, QString::fromStdString(h.highLabel), colour(h.highColor), {});
    for (const HistogramSpan& s : h.spans)
        legendEntry(p, x, y, QString::fromStdString(s.label), colour(s.color, 50), {});
    for (const HistogramLine& l : h.lines)
        legendEntry(p, x, y, QString::fromStdString(l.label), Qt::NoBrush,
                    QPen(colour(l.color), 2, l.dashed ? Qt::DashLine : Qt::SolidLine));
    if (!h.note.empty()) {
        p.setPen(QColor(90, 90, 90));
        p.drawText(QRect(x, y + 4, legendWidth - 6, 80), Qt::AlignLeft | Qt::TextWordWrap,
                   QString::fromStdString(h.note));
    }
}

QPixmap render(const Histogram& h, QSize size, const QFont& font) {
    QPixmap pm(size);
    pm.fill(Qt::white);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font);
    Frame f;
    // At least 1, so an empty histogram does not divide by zero in Frame.
    f.values = std::max(1, int(h.counts.size()));
    // For a 600 by 300 picture: the plot is at (14, 32), 600 - 190 - 24 = 386 wide and 300 - 72 =
    // 228 high.
    f.plot = QRect(margin + 4, margin + titleAbove,
                   size.width() - legendWidth - 2 * margin - 4,
                   size.height() - 2 * margin - titleAbove - axisBelow + margin);
    p.fillRect(f.plot, QColor(248, 249, 251));
    drawSpansAndLines(p, f, h); // under the bars: spans shade, lines show between bars
    drawBars(p, f, h);
    // Drawn again after the bars with a 1-pixel pen; the wide pen from before still shows in the
    // gaps between bars.
    for (const HistogramLine& l : h.lines) { // and over them, thin, so none is hidden
        const double x = f.x(l.value) + f.barWidth() / 2;
        p.setPen(QPen(colour(l.color), 1, l.dashed ? Qt::DashLine : Qt::SolidLine));
        p.drawLine(QPointF(x, f.plot.top()), QPointF(x, f.plot.bottom()));
    }
    drawAxis(p, f, h);
    drawLegend(p, size.width() - legendWidth, h);
    p.setPen(QColor(200, 200, 200));
    // Shrunk by one pixel so the right and bottom edges of the border fall inside the pixmap.
    p.drawRect(pm.rect().adjusted(0, 0, -1, -1));
    return pm;
}

} // namespace

int SetCtrlHistogram(int panel, int control, const Histogram& h) {
    Control* c = findCtrl(panel, control);
    if (!c) return UIE_BAD_CONTROL;
    auto* label = qobject_cast<QLabel*>(c->w);
    // Only picture controls backed by a QLabel take a histogram.
    if (!label || c->kind != Kind::Picture) return UIE_TYPE_MISMATCH;
    label->setPixmap(render(h, label->size(), label->font()));
    // Stored only after drawing succeeds; a refused call leaves the earlier copy.
    drawn[{panel, control}] = h;
    return 0;
}

namespace detail {
const Histogram* DrawnHistogram(int panel, int control) {
    auto it = drawn.find({panel, control});
    // Points into the stored entry, whose contents change when the same control is given another
    // histogram.
    return it == drawn.end() ? nullptr : &it->second;
}
} // namespace detail

} // namespace runtime
