// SPDX-License-Identifier: MIT
// mediautil-bench-chart: draws the table of ratios as a chart, one bar per row against its goal.
//
//   mediautil-bench-chart OUTPUT.png < rows
//
// Each input line is "measurement<TAB>size<TAB>ratio<TAB>comparison<TAB>bound", comparison being
// ">=" or "<=", or "measurement<TAB>size<TAB>failed<TAB>comparison<TAB>bound<TAB>why" for a row
// that could not be measured, drawn as failed. A bar's length is how many times the goal the row reaches, on a
// logarithmic scale: 1 (the goal line) is the goal just met, longer bars beat it, shorter ones miss it; a
// "<=" row counts bound / ratio, so that longer is better there too. Painted with Qt alone; the
// same bars go to standard output as text.

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Row {
    QString label;
    double ratio = 0;
    QString comparison;
    double bound = 0;
    // Set for a row that could not be measured: why.
    QString failure;

    // Multiples of the goal reached; above 1 the goal is met.
    double Reach() const { return comparison == ">=" ? ratio / bound : bound / ratio; }
};

std::vector<Row> ReadRows(QTextStream& in)
{
    std::vector<Row> rows;
    while (!in.atEnd()) {
        const QStringList fields = in.readLine().split('\t');
        if (fields.size() < 5) {
            continue;
        }
        bool ratioOk = false;
        bool boundOk = false;
        Row row{fields[0] + (fields[1].isEmpty() || fields[1] == "—" ? QString() : ", " + fields[1]),
                fields[2].toDouble(&ratioOk), fields[3], fields[4].toDouble(&boundOk), QString()};
        if (fields[2] == "failed") {
            row.failure = fields.size() > 5 && !fields[5].isEmpty() ? fields[5] : QString("failed");
            ratioOk = true;
            row.ratio = 1;
        }
        if (ratioOk && boundOk && row.ratio > 0 && row.bound > 0 &&
            (row.comparison == ">=" || row.comparison == "<=")) {
            rows.push_back(row);
        }
    }
    return rows;
}

QImage Draw(const std::vector<Row>& rows)
{
    constexpr int kWidth = 1200;
    constexpr int kBar = 22;
    constexpr int kGap = 8;
    constexpr int kTop = 56;
    constexpr int kBottom = 48;
    constexpr int kLabels = 560;
    constexpr int kRight = 40;
    // From a tenth of the goal to ten times it.
    constexpr double kLogMin = -1;
    constexpr double kLogMax = 1;
    const int height = kTop + static_cast<int>(rows.size()) * (kBar + kGap) + kBottom;

    QImage image(kWidth, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(13);
    painter.setFont(font);
    const QFontMetrics metrics(font);

    const int plotLeft = kLabels + 10;
    const int plotWidth = kWidth - plotLeft - kRight;
    const auto xOf = [&](double reach) {
        const double log = std::clamp(std::log10(reach), kLogMin, kLogMax);
        return plotLeft + static_cast<int>((log - kLogMin) / (kLogMax - kLogMin) * plotWidth);
    };

    QFont title = font;
    title.setPixelSize(16);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QRect(10, 8, kWidth - 20, 24), Qt::AlignLeft | Qt::AlignVCenter,
                     "Each goal of docs/performance.md: times the goal reached (log scale; the line is the goal)");
    painter.setFont(font);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const int y = kTop + static_cast<int>(i) * (kBar + kGap);
        const bool met = row.Reach() >= 1;
        painter.setPen(Qt::black);
        painter.drawText(QRect(10, y, kLabels - 10, kBar), Qt::AlignRight | Qt::AlignVCenter,
                         metrics.elidedText(row.label, Qt::ElideMiddle, kLabels - 10));
        if (!row.failure.isEmpty()) {
            painter.fillRect(QRect(plotLeft, y + 2, plotWidth, kBar - 4),
                             QBrush(QColor(160, 160, 160), Qt::BDiagPattern));
            painter.setPen(QColor(139, 0, 0));
            painter.drawText(QRect(plotLeft + 6, y, plotWidth - 12, kBar), Qt::AlignLeft | Qt::AlignVCenter,
                             metrics.elidedText(row.failure, Qt::ElideRight, plotWidth - 12));
            continue;
        }
        const int end = xOf(row.Reach());
        painter.fillRect(QRect(plotLeft, y + 2, std::max(end - plotLeft, 2), kBar - 4),
                         met ? QColor(46, 139, 87) : QColor(205, 92, 92));
        const QString value = QString("%1 (goal %2 %3)").arg(row.ratio, 0, 'g', 3).arg(row.comparison).arg(row.bound);
        const int textWidth = metrics.horizontalAdvance(value);
        const bool inside = end - plotLeft > textWidth + 12;
        painter.setPen(inside ? Qt::white : Qt::black);
        painter.drawText(inside ? QRect(plotLeft + 6, y, textWidth + 2, kBar) : QRect(end + 6, y, textWidth + 2, kBar),
                         Qt::AlignLeft | Qt::AlignVCenter, value);
    }

    // The axis: 0.1, 0.3, 1 (the goal), 3, 10 times the goal.
    const int axisY = height - kBottom + 6;
    painter.setPen(QPen(Qt::gray, 1));
    painter.drawLine(plotLeft, axisY, plotLeft + plotWidth, axisY);
    for (const double tick : {0.1, 0.3, 1.0, 3.0, 10.0}) {
        const int x = xOf(tick);
        painter.setPen(QPen(Qt::gray, 1));
        painter.drawLine(x, axisY, x, axisY + 5);
        painter.setPen(Qt::black);
        painter.drawText(QRect(x - 30, axisY + 6, 60, 18), Qt::AlignCenter, QString("%1×").arg(tick));
    }
    painter.setPen(QPen(QColor(30, 30, 30), 2, Qt::DashLine));
    painter.drawLine(xOf(1), kTop - 6, xOf(1), axisY);
    return image;
}

// The chart as text: one bar per row, 1 (the goal) at the middle mark of the scale.
void Print(const std::vector<Row>& rows)
{
    constexpr int kColumns = 40;
    for (const Row& row : rows) {
        const QByteArray label = row.label.left(70).leftJustified(70).toUtf8();
        if (!row.failure.isEmpty()) {
            std::printf("%s  FAILED: %s\n", label.constData(), row.failure.toUtf8().constData());
            continue;
        }
        const double log = std::clamp(std::log10(row.Reach()), -1.0, 1.0);
        const int length = std::max(1, static_cast<int>((log + 1) / 2 * kColumns + 0.5));
        QByteArray bar(length, row.Reach() >= 1 ? '#' : '-');
        bar = bar.leftJustified(kColumns);
        bar[kColumns / 2] = bar[kColumns / 2] == ' ' ? '|' : bar[kColumns / 2];
        std::printf("%s  %s %.3g (%s %g)%s\n", label.constData(), bar.constData(), row.ratio,
                    row.comparison.toUtf8().constData(), row.bound, row.Reach() >= 1 ? "" : "  missed");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png < rows\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const QGuiApplication application(argc, argv);
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read the rows from standard input\n");
        return 1;
    }
    QTextStream in(&input);
    const std::vector<Row> rows = ReadRows(in);
    if (rows.empty()) {
        std::fprintf(stderr, "no rows with a goal on standard input\n");
        return 2;
    }
    Print(rows);
    if (!Draw(rows).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
