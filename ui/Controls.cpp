#include "ui/Controls.h"

#include "core/Codepage.h"

#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QStyledItemDelegate>

QString FromCp1252(std::string_view text) {
    const std::string utf8 = tunelark::Cp1252ToUtf8(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

TLabel::TLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setMargin(0);
    setIndent(0);
    setContentsMargins(0, 0, 0, 0);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::NoFocus);
}

void TLabel::setText(const QString& text) {
    QLabel::setText(text);
    adjustSize();
}

void TLabel::SetCaption(std::string_view cp1252) {
    setText(FromCp1252(cp1252));
}

void TLabel::SetOpaque(bool opaque) {
    setAutoFillBackground(opaque);
}

QSize TLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text()), LineMetricsOf(font()).height};
}

void TLabel::paintEvent(QPaintEvent*) {
    // The label is as wide as its text, so alignment plays no part; the text
    // sits on the Windows baseline. An opaque label's background is already
    // filled by the widget.
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QPointF(0, LineMetricsOf(font()).ascent), text());
}

LineMetrics LineMetricsOf(const QFont& font) {
    static QHash<QString, LineMetrics> known;
    const QString key = font.key();
    if (const auto found = known.constFind(key); found != known.constEnd())
        return *found;
    const auto u16 = [](const QByteArray& table, int at) {
        return (static_cast<unsigned char>(table[at]) << 8) |
               static_cast<unsigned char>(table[at + 1]);
    };
    const QFontMetrics qt(font);
    LineMetrics metrics{qt.ascent(), qt.height()};
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray os2 = raw.fontTable("OS/2");
    const QByteArray head = raw.fontTable("head");
    if (raw.isValid() && os2.size() >= 78 && head.size() >= 20 && u16(head, 18) > 0) {
        const double scale = raw.pixelSize() / u16(head, 18);
        const int ascent = qRound(u16(os2, 74) * scale);
        const int descent = qRound(u16(os2, 76) * scale);
        if (ascent > 0)
            metrics = {ascent, ascent + descent};
    }
    known.insert(key, metrics);
    return metrics;
}

void ClickTracker::Press(const QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        leftPressed_ = true;
}

bool ClickTracker::Release(const QMouseEvent* event, const QRect& area) {
    const bool click = event->button() == Qt::LeftButton && leftPressed_ &&
                       area.contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        leftPressed_ = false;
    return click;
}

void TLabel::mousePressEvent(QMouseEvent* event) {
    clicks_.Press(event);
    const QPoint at = event->position().toPoint();
    emit MouseDown(this, event->button(), event->modifiers(), at.x(), at.y());
}

void TLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (clicks_.Release(event, rect()))
        emit Click(this);
}

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void TImage::SetPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
}

void TImage::mousePressEvent(QMouseEvent* event) {
    clicks_.Press(event);
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    if (clicks_.Release(event, rect()))
        emit Click(this);
}

int StationNameModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(names_.size());
}

QVariant StationNameModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return Name(index.row());
    return {};
}

QString StationNameModel::Name(int row) const {
    return FromCp1252(names_[static_cast<std::size_t>(row)]);
}

void StationNameModel::Insert(std::size_t count, const std::function<void()>& store) {
    if (count == 0)
        return;
    const int first = rowCount();
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(count) - 1);
    store();
    endInsertRows();
}

void StationNameModel::Append(const std::vector<std::string>& names) {
    Insert(names.size(), [&] { names_.insert(names_.end(), names.begin(), names.end()); });
}

void StationNameModel::Append(std::vector<std::string>&& names) {
    Insert(names.size(), [&] {
        if (names_.empty())
            names_ = std::move(names);
        else
            names_.insert(names_.end(), std::make_move_iterator(names.begin()),
                          std::make_move_iterator(names.end()));
    });
}

void StationNameModel::Clear() {
    beginResetModel();
    names_.clear();
    endResetModel();
}

namespace {

// Draws one row the way a plain list box does: text 2 pixels in from the
// left, one row of the font's height, highlighted when selected. Fixed row
// height keeps the view from measuring items.
class ListBoxDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), TListBox::ItemHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selected = option.state & QStyle::State_Selected;
        const QPalette::ColorGroup group =
            option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        painter->save();
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        painter->setPen(
            option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(option.font);
        painter->setClipRect(option.rect);
        painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            QPen dotted(option.palette.color(group, QPalette::HighlightedText));
            dotted.setStyle(Qt::DotLine);
            painter->setPen(
                selected ? dotted
                         : QPen(option.palette.color(group, QPalette::Text), 1, Qt::DotLine));
            painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        }
        painter->restore();
    }
};

} // namespace

TListBox::TListBox(QWidget* parent) : QListView(parent), model_(new StationNameModel(this)) {
    setModel(model_);
    setItemDelegate(new ListBoxDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
}

void TListBox::AppendItems(const std::vector<std::string>& cp1252Names) {
    model_->Append(cp1252Names);
}

void TListBox::AppendItems(std::vector<std::string>&& cp1252Names) {
    model_->Append(std::move(cp1252Names));
}

void TListBox::ClearItems() {
    model_->Clear();
}

int TListBox::ItemIndex() const {
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void TListBox::SetItemIndex(int row) {
    if (row < 0 || row >= Count()) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = model_->index(row);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit DblClick(this);
}

void TListBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit DblClick(this);
        return;
    }
    QListView::keyPressEvent(event);
}
