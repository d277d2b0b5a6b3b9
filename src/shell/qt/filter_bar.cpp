/*
 * Builds a single-row filter bar from a text edit, three combo boxes and a two-letter country
 * edit, and converts their state to a proxylist::RowFilter and back. Any text or selection change
 * emits FilterChanged, except while SetFilter loads a filter with signals blocked. In each combo,
 * index 0 means any, and indexes from 1 map in order onto kProtocols and kAnonymities. resizeEvent
 * places the parts by hand, from left to right.
 */
#include "shell/qt/filter_bar.h"

#include "shell/qt/qt_text.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>

namespace pv::shell::qt {

namespace {

using proxylist::ProxyProtocol;
using proxylist::StateFilter;

// The protocol combo's items are built from this array in this order, and Filter maps index i to
// kProtocols[i - 1].
constexpr std::array kProtocols{ProxyProtocol::kHttp,   ProxyProtocol::kHttps,
                                ProxyProtocol::kSocks4, ProxyProtocol::kSocks4a,
                                ProxyProtocol::kSocks5, ProxyProtocol::kSocks5h};
// Must stay in the order of the three items that follow "Any anonymity" in the combo.
constexpr std::array kAnonymities{judge::Anonymity::kTransparent, judge::Anonymity::kAnonymous,
                                  judge::Anonymity::kElite};

// The widths of the bar's parts at the window's first size; the text takes what grows.
constexpr int kStateWidth = 74;
constexpr int kProtocolWidth = 70;
constexpr int kAnonymityWidth = 82;
constexpr int kCountryWidth = 30;
constexpr int kGap = 3;

} // namespace

FilterBar::FilterBar(QWidget* parent)
    : QWidget(parent)
    , text_(new QLineEdit(this))
    , state_(new QComboBox(this))
    , protocol_(new QComboBox(this))
    , anonymity_(new QComboBox(this))
    , country_(new QLineEdit(this)) {
    setObjectName(QStringLiteral("FilterBar"));
    text_->setObjectName(QStringLiteral("FilterText"));
    text_->setPlaceholderText(QCoreApplication::translate("Window", "Host, port or user"));
    text_->setClearButtonEnabled(true);
    state_->setObjectName(QStringLiteral("FilterState"));
    // Filter and SetFilter cast between this index and StateFilter directly, so the item order
    // must match the enum.
    state_->addItems({QCoreApplication::translate("Window", "All states"),
                      QCoreApplication::translate("Window", "Valid"),
                      QCoreApplication::translate("Window", "Invalid"),
                      QCoreApplication::translate("Window", "Time-out"),
                      QCoreApplication::translate("Window", "Not checked")});
    protocol_->setObjectName(QStringLiteral("FilterProtocol"));
    protocol_->addItem(QCoreApplication::translate("Window", "Any protocol"));
    for (const ProxyProtocol protocol : kProtocols) {
        protocol_->addItem(QString::fromLatin1(proxylist::ProtocolName(protocol)).toUpper());
    }
    anonymity_->setObjectName(QStringLiteral("FilterAnonymity"));
    anonymity_->addItems({QCoreApplication::translate("Window", "Any anonymity"),
                          QCoreApplication::translate("Window", "Transparent"),
                          QCoreApplication::translate("Window", "Anonymous"),
                          QCoreApplication::translate("Window", "Elite")});
    country_->setObjectName(QStringLiteral("FilterCountry"));
    country_->setPlaceholderText(QCoreApplication::translate("Window", "CC"));
    country_->setToolTip(QCoreApplication::translate("Window", "Country code"));
    country_->setMaxLength(2);
    // Accepts zero to two letters of either case; Filter upper-cases them.
    country_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z]{0,2}")), this));
    for (QLineEdit* edit : {text_, country_}) {
        connect(edit, &QLineEdit::textChanged, this, &FilterBar::FilterChanged);
    }
    for (QComboBox* combo : {state_, protocol_, anonymity_}) {
        connect(combo, &QComboBox::currentIndexChanged, this, &FilterBar::FilterChanged);
    }
    setFixedHeight(kHeight);
}

void FilterBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // 74 + 70 + 82 + 30 + 4 × 3 = 268 for the fixed parts and the four gaps between five parts; in
    // a 500-pixel bar the text gets 232. Below 328 the text keeps 60 pixels and the row runs past
    // the right edge.
    const int fixed = kStateWidth + kProtocolWidth + kAnonymityWidth + kCountryWidth + 4 * kGap;
    const int textWidth = std::max(60, width() - fixed);
    int x = 0;
    const auto place = [&x](QWidget* part, int partWidth) {
        // Leaves one pixel free above and below each part.
        part->setGeometry(x, 1, partWidth, kHeight - 2);
        x += partWidth + kGap;
    };
    place(text_, textWidth);
    place(state_, kStateWidth);
    place(protocol_, kProtocolWidth);
    place(anonymity_, kAnonymityWidth);
    place(country_, kCountryWidth);
}

proxylist::RowFilter FilterBar::Filter() const {
    proxylist::RowFilter filter;
    filter.text = FromQString(text_->text());
    // currentIndex is -1 for an empty combo, which maps to 0, the first state item.
    filter.state = static_cast<StateFilter>(std::max(0, state_->currentIndex()));
    if (const int protocol = protocol_->currentIndex(); protocol > 0) {
        filter.protocol = kProtocols[static_cast<std::size_t>(protocol - 1)];
    }
    if (const int anonymity = anonymity_->currentIndex(); anonymity > 0) {
        filter.anonymity = kAnonymities[static_cast<std::size_t>(anonymity - 1)];
    }
    // Upper-cased, so "de" and "DE" give the same filter.
    filter.country = country_->text().toUpper().toStdString();
    return filter;
}

void FilterBar::SetFilter(const proxylist::RowFilter& filter) {
    // The blockers last until the function returns, so loading a filter emits no FilterChanged.
    const QSignalBlocker blocks[] = {QSignalBlocker(text_), QSignalBlocker(state_),
                                     QSignalBlocker(protocol_), QSignalBlocker(anonymity_),
                                     QSignalBlocker(country_)};
    text_->setText(ToQString(filter.text));
    state_->setCurrentIndex(static_cast<int>(filter.state));
    // Reset first, so a protocol that is not in kProtocols shows "Any protocol".
    protocol_->setCurrentIndex(0);
    for (std::size_t i = 0; i < kProtocols.size(); ++i) {
        if (filter.protocol == kProtocols[i]) {
            protocol_->setCurrentIndex(static_cast<int>(i) + 1);
        }
    }
    anonymity_->setCurrentIndex(0);
    for (std::size_t i = 0; i < kAnonymities.size(); ++i) {
        if (filter.anonymity == kAnonymities[i]) {
            anonymity_->setCurrentIndex(static_cast<int>(i) + 1);
        }
    }
    // Shown as stored, without changing case.
    country_->setText(QString::fromStdString(filter.country));
}

} // namespace pv::shell::qt
