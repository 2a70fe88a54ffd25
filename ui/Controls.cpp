/*
 * Turns mouse, keyboard and screen reader input on labels, pictures and the station list into a
 * few signals, and paints these controls by hand. A label or picture hands its focus events to its
 * ActionFocus and its left button to a ClickTracker; a completed click and an accepted key press
 * end in the same Click signal. Screen readers join the keyboard path, since their press action
 * sends a Space key to the control. The focus rectangle depends on state kept between events, so a
 * control paints its own content first and then lets ActionFocus draw on top. The list box shows a
 * model that holds the names as Windows-1252 and converts a row when it is asked for.
 */
#include "ui/Controls.h"

#include "core/Codepage.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRawFont>
#include <QStyledItemDelegate>

QString FromCp1252(std::string_view text) {
    // The length is passed along with the pointer, so a NUL inside the text does not cut it short.
    const std::string utf8 = tunelark::Cp1252ToUtf8(text);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

void ActionFocus::Enable(QWidget* control) {
    // The factory and enabled_ must both be in place before the interface is queried below: the
    // query may create one, and ActionFactory makes a button only for a control that is already an
    // action.
    InstallActionAccessibility();
    enabled_ = true;
    control->setFocusPolicy(Qt::TabFocus);
    // An accessible interface made before the control became an action
    // would go on calling it a label: Qt makes one for every change of a
    // label's text, whether assistive technology listens or not.
    QAccessibleInterface* known = QAccessible::queryAccessibleInterface(control);
    // An interface the query has just made is a button already and stays. One with another role is
    // dropped from Qt's cache, so that the next query builds a new one through the factory.
    if (known != nullptr && known->role() != QAccessible::Button)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(known));
}

void ActionFocus::SetReachable(QWidget* control, bool reachable) {
    // Before Enable this does nothing, so a plain label cannot be brought into Tab's round by it.
    if (enabled_)
        control->setFocusPolicy(reachable ? Qt::TabFocus : Qt::NoFocus);
}

// The reason for the focus decides whether the rectangle shows: Tab and shortcuts turn it on, and
// reasons outside the listed ones, such as Qt::OtherFocusReason, turn it off.
void ActionFocus::FocusIn(QWidget* control, const QFocusEvent* event) {
    switch (event->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
        shown_ = true;
        break;
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        // The window comes back as it was when it lost the focus.
        break;
    default:
        shown_ = false;
        break;
    }
    control->update();
}

// Keeps shown_ when the window or a popup takes the focus, the counterpart of the two cases
// FocusIn leaves alone. Clearing it here would lose the rectangle each time the user switches
// windows and returns.
void ActionFocus::FocusOut(QWidget* control, const QFocusEvent* event) {
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        shown_ = false;
    control->update();
}

void ActionFocus::Show(QWidget* control) {
    shown_ = true;
    control->update();
}

void ActionFocus::Hide(QWidget* control) {
    // Runs for every mouse press in the window by way of MouseUsedIn, so it leaves early rather
    // than repaint for nothing.
    if (!shown_)
        return;
    shown_ = false;
    control->update();
}

// shown_ alone is not enough: it stays set while the window is inactive, and Show may be called on
// a control that has no focus.
bool ActionFocus::Shown(const QWidget* control) const {
    return enabled_ && shown_ && control->hasFocus();
}

void ActionFocus::Paint(QWidget* control) const {
    if (!Shown(control))
        return;
    // Black and white dots: seen on the green window and on the pictures.
    QPainter painter(control);
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    // In opaque mode the gaps between the black dots are filled with the background colour, which
    // gives the white ones.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::white);
    // A one pixel pen draws the right and bottom edges just outside the rectangle's size, so it is
    // shrunk by one: a control 100 wide gets its edges at columns 0 and 99.
    painter.drawRect(control->rect().adjusted(0, 0, -1, -1));
}

bool ActionFocus::Presses(const QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    // Shift and the keypad modifier are left out of the test on purpose: Enter on the keypad
    // arrives with the keypad modifier and must still press.
    return (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
}

ActionControl* ActionControlOf(QObject* object) {
    // ActionControl is no QObject, so qobject_cast cannot find it; the dynamic_cast crosses from
    // the one base to the other. A null object gives nullptr.
    return dynamic_cast<ActionControl*>(object);
}

const ActionControl* ActionControlOf(const QObject* object) {
    return dynamic_cast<const ActionControl*>(object);
}

void MouseUsedIn(QWidget* anywhere) {
    if (anywhere == nullptr)
        return;
    // The window's focusWidget() is asked, not the application's, so this finds the control in an
    // inactive window too. With no focused control the cast yields nullptr and nothing happens.
    if (ActionControl* focused = ActionControlOf(anywhere->window()->focusWidget()))
        focused->HideFocus();
}

void PressAction(QWidget* control) {
    // The focus must come first: FocusIn clears the indication for this reason, and ShowFocus then
    // sets it again.
    control->setFocus(Qt::OtherFocusReason);
    if (ActionControl* action = ActionControlOf(control))
        action->ShowFocus();
    // sendEvent returns only after delivery, so the event can live on the stack. The control
    // clicks on the press; the release completes the pair as a real key would.
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent key(type, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(control, &key);
    }
}

namespace {

bool IsAction(const QObject* object) {
    const ActionControl* action = ActionControlOf(object);
    return action != nullptr && action->IsAction();
}

// An action as assistive technology sees it: a push button named by its
// text (a picture by its accessible name), whose default action presses it
// the way the keyboard does.
class ActionAccessible : public QAccessibleWidget {
  public:
    explicit ActionAccessible(QWidget* control) : QAccessibleWidget(control, QAccessible::Button) {}

    QString text(QAccessible::Text kind) const override {
        // An accessible name set on the widget wins over the label's text. A picture without one
        // falls through to Qt's own answer.
        if (kind == QAccessible::Name) {
            if (!widget()->accessibleName().isEmpty())
                return widget()->accessibleName();
            if (const auto* label = qobject_cast<const QLabel*>(widget()))
                return label->text();
        }
        return QAccessibleWidget::text(kind);
    }

    QStringList actionNames() const override {
        // The press action goes first, and the inherited names follow without repeating one
        // already in the list.
        QStringList names{pressAction()};
        for (const QString& name : QAccessibleWidget::actionNames()) {
            if (!names.contains(name))
                names.append(name);
        }
        return names;
    }

    void doAction(const QString& name) override {
        if (name == pressAction())
            PressAction(widget());
        else
            QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString& name) const override {
        if (name == pressAction())
            return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }
};

// Asked for each class of an object, the object's own first: an action
// gets its interface at its own class.
QAccessibleInterface* ActionFactory(const QString&, QObject* object) {
    // The static_cast relies on this test: the action controls, TLabel and TImage, are both
    // widgets. Qt's accessibility cache takes ownership of the new interface; nullptr leaves the
    // object to Qt's other factories.
    if (IsAction(object))
        return new ActionAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

void InstallActionAccessibility() {
    // The initialiser of the local static runs once per process, so Enable can call this for every
    // control.
    static const bool installed = [] {
        QAccessible::installFactory(ActionFactory);
        return true;
    }();
    (void)installed;
}

// QLabel is the first base, so the widget part already exists when ActionControl takes a reference
// to it. Margins and indent are zero because sizeHint counts the text alone.
TLabel::TLabel(QWidget* parent) : QLabel(parent), ActionControl(static_cast<QWidget&>(*this)) {
    setTextFormat(Qt::PlainText);
    setMargin(0);
    setIndent(0);
    setContentsMargins(0, 0, 0, 0);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::NoFocus);
}

void TLabel::setText(const QString& text) {
    QLabel::setText(text);
    // adjustSize asks sizeHint, which reads text(), so the new text has to be stored first.
    // QLabel::setText is not virtual: a call through a QLabel pointer would skip the resize.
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
    // Drawing at a point places the baseline there, so y is the ascent and the line's top falls on
    // 0.
    painter.drawText(QPointF(0, LineMetricsOf(font()).ascent), text());
    // Paint opens a painter of its own on this widget, and a widget can have only one active at a
    // time.
    painter.end();
    action_.Paint(this);
}

// Results are kept by font key, as both painting and sizing ask for them and reading font tables
// is slow. The cache has no lock, so calls belong on the GUI thread.
LineMetrics LineMetricsOf(const QFont& font) {
    static QHash<QString, LineMetrics> known;
    const QString key = font.key();
    if (const auto found = known.constFind(key); found != known.constEnd())
        return *found;
    // Font tables are big-endian: the bytes 0x07 0x3E give 7 * 256 + 62 = 1854. The casts keep
    // bytes above 127 from turning negative.
    const auto u16 = [](const QByteArray& table, int at) {
        return (static_cast<unsigned char>(table[at]) << 8) |
               static_cast<unsigned char>(table[at + 1]);
    };
    const QFontMetrics qt(font);
    LineMetrics metrics{qt.ascent(), qt.height()};
    const QRawFont raw = QRawFont::fromFont(font);
    const QByteArray os2 = raw.fontTable("OS/2");
    const QByteArray head = raw.fontTable("head");
    // The sizes make sure that the last two-byte field read lies inside its table: 76 + 2 and 18 +
    // 2. The final test keeps the division below from a zero units-per-em value.
    if (raw.isValid() && os2.size() >= 78 && head.size() >= 20 && u16(head, 18) > 0) {
        // Scales font units to pixels. At 16 pixels and 2048 units per em, an ascent of 1854 gives
        // 14.48, so 14, and a descent of 434 gives 3.39, so 3: the line is 17 high.
        const double scale = raw.pixelSize() / u16(head, 18);
        const int ascent = qRound(u16(os2, 74) * scale);
        const int descent = qRound(u16(os2, 76) * scale);
        // A font that leaves its Windows ascent at zero keeps Qt's metrics.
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
    // The result is taken before leftPressed_ is cleared below. A left release outside the area
    // gives no click but still ends the press, while releasing another button leaves the press
    // pending.
    const bool click = event->button() == Qt::LeftButton && leftPressed_ &&
                       area.contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        leftPressed_ = false;
    return click;
}

void TLabel::mousePressEvent(QMouseEvent* event) {
    // QLabel's handler is not called, so the event stays accepted and this label also receives the
    // release, even when the pointer has left it by then.
    MouseUsedIn(this);
    clicks_.Press(event);
    const QPoint at = event->position().toPoint();
    // Sent for every button and before any Click, which needs the left button's release.
    emit MouseDown(this, event->button(), event->modifiers(), at.x(), at.y());
}

void TLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (clicks_.Release(event, rect()))
        emit Click(this);
}

void TLabel::keyPressEvent(QKeyEvent* event) {
    if (!action_.Enabled()) {
        QLabel::keyPressEvent(event);
        return;
    }
    if (ActionFocus::Presses(event)) {
        event->accept();
        // A held key repeats its press; the repeats are accepted but give no further Click.
        if (!event->isAutoRepeat())
            emit Click(this);
        return;
    }
    emit KeyDown(this, event->key(), event->modifiers());
    // Key events start out accepted, so without this the key would stop here.
    event->ignore();
}

void TLabel::focusInEvent(QFocusEvent* event) {
    action_.FocusIn(this, event);
    QLabel::focusInEvent(event);
}

void TLabel::focusOutEvent(QFocusEvent* event) {
    action_.FocusOut(this, event);
    QLabel::focusOutEvent(event);
}

TImage::TImage(QWidget* parent) : QWidget(parent), ActionControl(static_cast<QWidget&>(*this)) {
    setFocusPolicy(Qt::NoFocus);
}

void TImage::SetPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void TImage::SetSharpPicture(const QPixmap& picture) {
    // Forgets a file still waiting to be read, which would otherwise replace this picture on the
    // next SharpPicture call.
    sharpFile_.clear();
    sharp_ = picture;
    // With a ratio of 2 a pixmap of 200 by 100 pixels is drawn 100 by 50 units large, the place of
    // the ordinary picture.
    sharp_.setDevicePixelRatio(2.0);
    update();
}

void TImage::SetSharpPictureFile(const QString& file) {
    sharpFile_ = file;
    sharp_ = QPixmap();
    update();
}

// Loads the waiting file on first use, which is why the members it changes are mutable. The file
// name is cleared even if loading fails, so a bad file is tried once and leaves a null picture,
// for which paintEvent falls back to picture_.
const QPixmap& TImage::SharpPicture() const {
    if (!sharpFile_.isEmpty()) {
        sharp_ = QPixmap(sharpFile_);
        sharp_.setDevicePixelRatio(2.0);
        sharpFile_.clear();
    }
    return sharp_;
}

void TImage::paintEvent(QPaintEvent*) {
    if (!picture_.isNull()) {
        QPainter painter(this);
        // The ratio is tested first, so an ordinary screen never triggers the load. The
        // SharpPicture call also fills sharp_, which is then drawn directly.
        const bool sharp = devicePixelRatioF() > 1.0 && !SharpPicture().isNull();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(0, 0, sharp ? sharp_ : picture_);
    }
    // The painter above has gone out of scope by now, so the focus rectangle can open its own; it
    // is drawn even when there is no picture.
    action_.Paint(this);
}

void TImage::mousePressEvent(QMouseEvent* event) {
    MouseUsedIn(this);
    clicks_.Press(event);
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    if (clicks_.Release(event, rect()))
        emit Click(this);
}

void TImage::keyPressEvent(QKeyEvent* event) {
    // Other keys, and all keys while this is no action, go to QWidget, which passes them on to the
    // parent.
    if (action_.Enabled() && ActionFocus::Presses(event)) {
        event->accept();
        if (!event->isAutoRepeat())
            emit Click(this);
        return;
    }
    QWidget::keyPressEvent(event);
}

void TImage::focusInEvent(QFocusEvent* event) {
    action_.FocusIn(this, event);
    QWidget::focusInEvent(event);
}

void TImage::focusOutEvent(QFocusEvent* event) {
    action_.FocusOut(this, event);
    QWidget::focusOutEvent(event);
}

int StationNameModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows exist only under the invalid root index, and an item has no children.
    return parent.isValid() ? 0 : static_cast<int>(names_.Count());
}

QVariant StationNameModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::DisplayRole)
        return Name(index.row());
    return {};
}

QString StationNameModel::Name(int row) const {
    return FromCp1252(names_.Line(static_cast<std::size_t>(row)));
}

std::string_view StationNameModel::Line(int row) const {
    // The row must lie in 0 to rowCount() - 1; the cast would turn -1 into a huge index.
    return names_.Line(static_cast<std::size_t>(row));
}

void StationNameModel::Append(const tunelark::StationColumn& names) {
    // An empty batch would announce a last row before the first, a range beginInsertRows does not
    // allow.
    if (names.Empty())
        return;
    const int first = rowCount();
    // Views must hear of the range before names_ grows. With 3 names held and 2 added, the new
    // rows are 3 to 4.
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(names.Count()) - 1);
    names_.Append(names);
    endInsertRows();
}

void StationNameModel::Clear() {
    // A reset also makes the view drop its selection, so TListBox::ItemIndex gives -1 afterwards.
    beginResetModel();
    names_.Clear();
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
        // A list in an inactive window uses the inactive colours, as the system's own controls do.
        const QPalette::ColorGroup group =
            option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
        // The view uses one painter for all rows, so pen, font and clip must be restored at the
        // end.
        painter->save();
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        painter->setPen(
            option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(option.font);
        // Names are not shortened to fit, so the clip keeps a long one inside its row.
        painter->setClipRect(option.rect);
        painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
        if (option.state & QStyle::State_HasFocus) {
            // The dots take the colour that stands out against what lies beneath: the highlighted
            // text colour on a selected row, the plain text colour otherwise.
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
    // setItemDelegate does not take ownership; the delegate, like the model, is freed through its
    // parent, this list.
    setItemDelegate(new ListBoxDelegate(this));
    // Lets the view measure one item and use its size for all, which holds because the delegate's
    // height is fixed.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
    setWordWrap(false);
    // Base and Text are set together, so a dark system theme cannot put light text on the white
    // background. The highlight colours stay the system's.
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
}

void TListBox::AppendItems(const tunelark::StationColumn& cp1252Names) {
    model_->Append(cp1252Names);
}

void TListBox::ClearItems() {
    model_->Clear();
}

int TListBox::ItemIndex() const {
    // Reads the selection, not the current index, because a row can stay current after the
    // selection is cleared.
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void TListBox::SetItemIndex(int row) {
    // Any row outside the list, -1 included, means no selection.
    if (row < 0 || row >= Count()) {
        selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = model_->index(row);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

void TListBox::mousePressEvent(QMouseEvent* event) {
    // Sent before QListView handles the press, so a receiver called directly still sees the old
    // selection.
    emit Touched();
    QListView::mousePressEvent(event);
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    // QListView goes first, so that its handling of the row is done when DblClick is sent. An
    // empty part of the list sends it too, so a receiver must allow for an ItemIndex of -1.
    QListView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit DblClick(this);
}

void TListBox::keyPressEvent(QKeyEvent* event) {
    emit Touched();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter stops here, reaching neither QListView's own handling nor the parent. Other keys,
        // such as the arrows that move the selection, go on to QListView.
        event->accept();
        emit DblClick(this);
        return;
    }
    QListView::keyPressEvent(event);
}
