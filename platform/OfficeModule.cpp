// The office layer over UNO: the module that the program loads at its first export.

#include <algorithm>
#include <new>
#include <utility>

#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNameReplace.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/Locale.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangeFormula.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/sheet/XSheetOperation.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XChangesBatch.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XNumberFormatTypes.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>

#include "OfficeLayer.h"
#include "UnoSupport.h"

namespace platform::office {

namespace {

using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

// Runs one request and tells what became of it.
template <typename Request> Outcome Run(Request&& request)
{
    try {
        request();
        return Outcome::Done;
    } catch (const css::lang::DisposedException&) {
        return Outcome::Gone;
    } catch (const css::uno::Exception&) {
        return Outcome::Refused;
    }
}

class UnoRange : public Range
{
public:
    explicit UnoRange(Reference<css::sheet::XCellRangeData> range)
        : m_range(std::move(range))
    {}

    Outcome fill(const Utf16& value) override
    {
        return Run([&] {
            const Sequence<Sequence<Any>> current = m_range->getDataArray();
            if (!current.hasElements())
                return;
            Sequence<Any> row(current[0].getLength());
            std::fill(row.getArray(), row.getArray() + row.getLength(), Any(ToOUString(value)));
            Sequence<Sequence<Any>> rows(current.getLength());
            std::fill(rows.getArray(), rows.getArray() + rows.getLength(), row);
            m_range->setDataArray(rows);
        });
    }

private:
    Reference<css::sheet::XCellRangeData> m_range;
};

// What a block write needs of the document beyond the sheet: its Text number format, and a
// maker of cell range collections.
struct Formats
{
    sal_Int32 text = -1; // none known: the office decides each cell's format, as for a typed entry
    Reference<css::lang::XMultiServiceFactory> factory;
};

class UnoSheet : public Sheet
{
public:
    UnoSheet(Reference<css::sheet::XSpreadsheet> sheet, Formats formats)
        : m_sheet(std::move(sheet))
        , m_formats(std::move(formats))
    {}

    Outcome setTexts(const Block& block, const std::vector<const Utf16*>& texts, bool asText) override
    {
        if (asText && m_formats.text >= 0)
            return Run([&] { setFormattedAsText(block, texts); });
        return Run([&] {
            const int width = block.column1 - block.column0 + 1;
            Sequence<Sequence<Any>> data(block.row1 - block.row0 + 1);
            std::size_t next = 0;
            for (int row = 0; row < data.getLength(); ++row) {
                Sequence<Any>& values = data[row];
                values.realloc(width);
                for (int column = 0; column < width; ++column)
                    values[column] <<= ToOUString(*texts[next++]);
            }
            Reference<css::sheet::XCellRangeData>(cellsOf(block), UNO_QUERY_THROW)->setDataArray(data);
        });
    }

    std::shared_ptr<Range> rangeByName(const Utf16& name) override
    {
        try {
            Reference<css::sheet::XCellRangeData> range(m_sheet->getCellRangeByName(ToOUString(name)), UNO_QUERY_THROW);
            return std::make_shared<UnoRange>(range);
        } catch (const css::uno::Exception&) {
            return nullptr;
        }
    }

private:
    Reference<css::table::XCellRange> cellsOf(const Block& block) const
    {
        return m_sheet->getCellRangeByPosition(block.column0, block.row0, block.column1, block.row1);
    }

    // The block is formatted as Text first and its texts then go over as input lines, each behind
    // an apostrophe: the office takes such a line for the text after the apostrophe, whatever it
    // looks like (a number, a formula, an apostrophe of its own), and plain strings cost less to
    // send and to set than values of any type. An empty line leaves its cell empty.
    void setFormattedAsText(const Block& block, const std::vector<const Utf16*>& texts) const
    {
        const int width = block.column1 - block.column0 + 1;
        Sequence<Sequence<OUString>> lines(block.row1 - block.row0 + 1);
        std::vector<std::pair<int, int>> empty; // (column, row) of each empty text
        std::size_t next = 0;
        for (int row = 0; row < lines.getLength(); ++row) {
            Sequence<OUString>& values = lines.getArray()[row];
            values.realloc(width);
            OUString* line = values.getArray();
            for (int column = 0; column < width; ++column) {
                const Utf16& text = *texts[next++];
                if (text.empty())
                    empty.emplace_back(block.column0 + column, block.row0 + row);
                else
                    line[column] = AsTextInput(text);
            }
        }
        const Reference<css::table::XCellRange> cells = cellsOf(block);
        formatAsText(cells, empty);
        Reference<css::sheet::XCellRangeFormula>(cells, UNO_QUERY_THROW)->setFormulaArray(lines);
    }

    static OUString AsTextInput(const Utf16& text)
    {
        const auto length = static_cast<sal_Int32>(text.size());
        rtl_uString* line = rtl_uString_alloc(length + 1);
        if (!line)
            throw std::bad_alloc();
        line->buffer[0] = u'\'';
        std::copy(text.begin(), text.end(), line->buffer + 1);
        line->buffer[length + 1] = 0;
        return OUString(line, SAL_NO_ACQUIRE);
    }

    // A cell formatted as Text keeps its text when it is edited, as one does that the office took
    // for a number and formatted as Text itself. An empty cell keeps no format.
    void formatAsText(const Reference<css::table::XCellRange>& cells,
                      const std::vector<std::pair<int, int>>& empty) const
    {
        Reference<css::beans::XPropertySet>(cells, UNO_QUERY_THROW)
            ->setPropertyValue("NumberFormat", Any(m_formats.text));
        if (empty.empty())
            return;
        const Reference<css::sheet::XSheetCellRangeContainer> emptyCells(
            m_formats.factory->createInstance("com.sun.star.sheet.SheetCellRanges"), UNO_QUERY_THROW);
        Sequence<css::table::CellRangeAddress> addresses(static_cast<sal_Int32>(empty.size()));
        const sal_Int16 sheet =
            Reference<css::sheet::XCellRangeAddressable>(cells, UNO_QUERY_THROW)->getRangeAddress().Sheet;
        for (std::size_t i = 0; i < empty.size(); ++i) {
            const auto [column, row] = empty[i];
            addresses[static_cast<sal_Int32>(i)] = css::table::CellRangeAddress(sheet, column, row, column, row);
        }
        emptyCells->addRangeAddresses(addresses, false);
        Reference<css::sheet::XSheetOperation>(emptyCells, UNO_QUERY_THROW)
            ->clearContents(css::sheet::CellFlags::HARDATTR);
    }

    Reference<css::sheet::XSpreadsheet> m_sheet;
    Formats m_formats;
};

class UnoDocument : public Document
{
public:
    UnoDocument(Reference<css::sheet::XSpreadsheetDocument> document, Reference<css::container::XIndexAccess> sheets)
        : m_document(std::move(document))
        , m_sheets(std::move(sheets))
    {
        try {
            m_formats.factory.set(m_document, UNO_QUERY_THROW);
            const Reference<css::util::XNumberFormatTypes> types(
                Reference<css::util::XNumberFormatsSupplier>(m_document, UNO_QUERY_THROW)->getNumberFormats(),
                UNO_QUERY_THROW);
            m_formats.text = types->getStandardFormat(css::util::NumberFormat::TEXT, css::lang::Locale());
        } catch (const css::uno::Exception&) {
            m_formats.text = -1;
        }
    }

    std::shared_ptr<Sheet> sheet(int index) override
    {
        if (!m_sheets.is())
            return nullptr;
        try {
            Reference<css::sheet::XSpreadsheet> sheet(m_sheets->getByIndex(index), UNO_QUERY);
            if (sheet.is())
                return std::make_shared<UnoSheet>(sheet, m_formats);
        } catch (const css::uno::Exception&) {
        }
        return nullptr;
    }

    bool storeXls(const std::string& fileUrl) override
    {
        return Run([&] {
                   Sequence<css::beans::PropertyValue> arguments(2);
                   arguments[0].Name = "FilterName";
                   arguments[0].Value <<= OUString("MS Excel 97");
                   arguments[1].Name = "Overwrite";
                   arguments[1].Value <<= true;
                   // storeToURL, not storeAsURL: the document does not move to the file, so no
                   // lock file stays beside it while it is open.
                   Reference<css::frame::XStorable>(m_document, UNO_QUERY_THROW)
                       ->storeToURL(
                           OUString(fileUrl.data(), static_cast<sal_Int32>(fileUrl.size()), RTL_TEXTENCODING_ASCII_US),
                           arguments);
               }) == Outcome::Done;
    }

private:
    Reference<css::sheet::XSpreadsheetDocument> m_document;
    Reference<css::container::XIndexAccess> m_sheets;
    Formats m_formats;
};

class UnoConnection : public Connection
{
public:
    UnoConnection(std::unique_ptr<OfficeBridge> bridge, Reference<css::frame::XDesktop2> desktop)
        : m_bridge(std::move(bridge))
        , m_desktop(std::move(desktop))
    {}

    std::shared_ptr<Document> newHiddenWorkbook() override
    {
        if (!m_desktop.is())
            return nullptr;
        Reference<css::sheet::XSpreadsheetDocument> document;
        Reference<css::container::XIndexAccess> sheets;
        try {
            Sequence<css::beans::PropertyValue> arguments(1);
            arguments[0].Name = "Hidden";
            arguments[0].Value <<= true;
            document.set(m_desktop->loadComponentFromURL("private:factory/scalc", "_blank", 0, arguments),
                         UNO_QUERY_THROW);
            sheets.set(document->getSheets(), UNO_QUERY_THROW);
        } catch (const css::uno::Exception&) {
            if (!document.is())
                return nullptr;
        }
        try {
            // Values reach the sheet in blocks; a block write would also fit each row's height to
            // its texts, which one write per cell does not do, so that the file would differ.
            // Nobody undoes anything in a hidden workbook.
            Reference<css::beans::XPropertySet> settings(document, UNO_QUERY_THROW);
            settings->setPropertyValue("IsAdjustHeightEnabled", Any(false));
            settings->setPropertyValue("IsUndoEnabled", Any(false));
        } catch (const css::uno::Exception&) {
        }
        return std::make_shared<UnoDocument>(document, sheets);
    }

    void closeAllDocuments() override
    {
        if (!m_desktop.is())
            return;
        try {
            std::vector<Reference<css::util::XCloseable>> documents;
            const Reference<css::container::XEnumeration> all = m_desktop->getComponents()->createEnumeration();
            while (all->hasMoreElements()) {
                Reference<css::util::XCloseable> document(all->nextElement(), UNO_QUERY);
                if (document.is())
                    documents.push_back(document);
            }
            for (const Reference<css::util::XCloseable>& document : documents) {
                try {
                    document->close(true);
                } catch (const css::lang::DisposedException&) {
                    throw;
                } catch (const css::uno::Exception&) {
                }
            }
        } catch (const css::uno::Exception&) {
        }
    }

    void terminate() override
    {
        if (!m_desktop.is())
            return;
        try {
            m_desktop->terminate();
        } catch (const css::uno::Exception&) { // the office may drop the connection as it goes
        }
    }

    void close() override
    {
        m_desktop.clear();
        m_bridge.reset();
    }

private:
    std::unique_ptr<OfficeBridge> m_bridge;
    Reference<css::frame::XDesktop2> m_desktop;
};

// An office records the version that last ran on a profile only when it shows its start-up notes
// in a window, which a headless office never does. Until then every start on the profile counts as
// the first of a new version, and each runs the office's graphics self-test first: most of a
// second of its start-up. Recording the running version on the kept profile ends that from the
// next start on; the office writes it to the profile when it quits.
void RecordVersionAsRun(const Reference<css::uno::XComponentContext>& context)
{
    try {
        const Reference<css::lang::XMultiServiceFactory> provider =
            css::configuration::theDefaultProvider::get(context);
        css::beans::NamedValue node;
        node.Name = "nodepath";
        node.Value <<= OUString("/org.openoffice.Setup/Product");
        Sequence<Any> arguments(1);
        arguments[0] <<= node;
        const Reference<css::container::XNameAccess> product(
            provider->createInstanceWithArguments("com.sun.star.configuration.ConfigurationAccess", arguments),
            UNO_QUERY_THROW);
        OUString version;
        OUString lastRun;
        product->getByName("ooSetupVersion") >>= version;
        product->getByName("ooSetupLastVersion") >>= lastRun; // none on a new profile
        if (version.isEmpty() || version == lastRun)
            return;
        const Reference<css::container::XNameReplace> update(
            provider->createInstanceWithArguments("com.sun.star.configuration.ConfigurationUpdateAccess", arguments),
            UNO_QUERY_THROW);
        update->replaceByName("ooSetupLastVersion", Any(version));
        Reference<css::util::XChangesBatch>(update, UNO_QUERY_THROW)->commitChanges();
    } catch (const css::uno::Exception&) {
        // a profile that keeps no settings starts as slowly as before, and exports as well
    }
}

class UnoLayer : public Layer
{
public:
    std::unique_ptr<Connection> connect(const std::string& pipeName) override
    {
        std::unique_ptr<OfficeBridge> bridge = OfficeBridge::Connect(pipeName);
        if (!bridge)
            return nullptr;
        try {
            Reference<css::frame::XDesktop2> desktop = css::frame::Desktop::create(bridge->context());
            RecordVersionAsRun(bridge->context());
            return std::make_unique<UnoConnection>(std::move(bridge), desktop);
        } catch (const css::uno::Exception&) {
            return nullptr;
        }
    }
};

} // namespace

} // namespace platform::office

extern "C" __attribute__((visibility("default"))) platform::office::Layer* vantorin_office_layer()
{
    if (!platform::office::LocalContext().is())
        return nullptr;
    static platform::office::UnoLayer layer;
    return &layer;
}
