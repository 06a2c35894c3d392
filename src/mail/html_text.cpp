#include "mail/html_text.h"

#include <QString>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QUrl>
#include <QVariant>

#include <algorithm>

namespace {

// Qt's HTML reader takes time that grows with the square of the nesting depth, and a
// table costs it its rows times its columns (4000 nested tables, or a table of 750 rows
// and 750 columns, take seconds), so it is handed the HTML up to this many tags: some
// two hundred lines of a mailer's HTML, more than a preview shows.
constexpr qsizetype kMaxHtmlTags = 1000;

// Qt's text document fetches what HTML names, background images among them, from
// local files, and what it cannot load it asks the program-wide resource provider
// for: a message must not make the program read the files it names.
class NoResources : public QTextDocument {
public:
    NoResources() {
        setResourceProvider([](const QUrl&) { return QVariant(); });
    }

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

// The HTML with its style sheets left empty. They do not change the text Qt makes of
// it (it ignores "display: none"), and Qt tries every rule on every element it may
// apply to, walking up the nesting for each: a stranger's rules would keep the window
// waiting for minutes (80,000 rules and 1,400 paragraphs take two). Comments are
// passed over, as Qt passes over them.
QString WithoutStyleSheets(const QString& html) {
    const qsizetype size = html.size();
    const auto find = [&](QStringView what, qsizetype from) {
        const qsizetype at = html.indexOf(what, from, Qt::CaseInsensitive);
        return at < 0 ? size : at;
    };
    QString kept;
    kept.reserve(size);
    qsizetype nextStyle = find(u"<style", 0);
    qsizetype nextComment = find(u"<!--", 0);
    qsizetype i = 0;
    while (i < size) {
        if (nextStyle < i)
            nextStyle = find(u"<style", i);
        if (nextComment < i)
            nextComment = find(u"<!--", i);
        if (nextComment < nextStyle) {
            const qsizetype end = std::min(find(u"-->", nextComment + 4) + 3, size);
            kept += QStringView(html).mid(i, end - i);
            i = end;
            continue;
        }
        if (nextStyle == size) {
            kept += QStringView(html).mid(i);
            break;
        }
        const qsizetype name = nextStyle + 6;
        if (name < size && !html[name].isSpace() && html[name] != u'>' && html[name] != u'/') {
            kept += QStringView(html).mid(i, name - i); // another tag, such as <styles>
            i = name;
            continue;
        }
        const qsizetype tagEnd = html.indexOf(u'>', name);
        if (tagEnd < 0) {
            kept += QStringView(html).mid(i);
            break;
        }
        kept += QStringView(html).mid(i, tagEnd + 1 - i);
        i = find(u"</style", tagEnd + 1); // where the style sheet ends, or the end
    }
    return kept;
}

// The HTML up to kMaxHtmlTags tags, with the cell spans inside its tags renamed so Qt
// passes them over: a table's columns are what its spans add up to, so one row
// spanning 30,000 columns makes every row that wide (300 such rows take Qt a minute
// and 700 MB), and spans do not change the text. `shortened` is set when tags are
// left out.
QString HtmlForQt(const QString& html, bool& shortened) {
    QString kept;
    kept.reserve(html.size());
    qsizetype tags = 0;
    bool inTag = false;
    QChar quote; // the quote an attribute value inside a tag began with
    for (qsizetype i = 0; i < html.size(); ++i) {
        const QChar c = html[i];
        if (c == u'<' && ++tags > kMaxHtmlTags) {
            shortened = true;
            break;
        }
        if (!inTag) {
            inTag = c == u'<';
        } else if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'>') {
            inTag = false;
        } else if ((c == u'c' || c == u'C') &&
                   QStringView(html).mid(i, 7).compare(u"colspan", Qt::CaseInsensitive) == 0) {
            kept += u"data-";
        }
        kept += c;
    }
    return kept;
}

} // namespace

std::string HtmlAsText(const std::string& utf8Html, bool& shortened) {
    QString html = QString::fromUtf8(utf8Html.data(), static_cast<qsizetype>(utf8Html.size()));
    html = HtmlForQt(WithoutStyleSheets(html), shortened);
    const NoResources noResources;
    QString text = QTextDocumentFragment::fromHtml(html, &noResources).toPlainText();
    text.remove(QChar::ObjectReplacementCharacter);
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
