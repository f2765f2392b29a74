#pragma once

// The office layer: what the spreadsheet automation asks of a running LibreOffice, in the program's
// own types. It is implemented over UNO in a module of its own (libvantorin-office.so) that the
// program loads at the first export, so that the program itself needs no LibreOffice library to
// start; without LibreOffice the module cannot be loaded and there is no office layer.
//
// Every request catches the office's failures: a refused request gives Refused (or null), and one
// made after the office went away gives Gone. One request at a time: from the UI thread, or from a
// thread that the UI thread waits for before its next request.

#include <memory>
#include <string>
#include <vector>

namespace platform::office {

using Utf16 = std::u16string;

enum class Outcome
{
    Done,
    Refused,
    Gone, // the connection to the office is closed: nothing more can reach it
};

// A rectangle of cells, from 0, both corners included.
struct Block
{
    int column0;
    int row0;
    int column1;
    int row1;
};

// A range of a worksheet that the office resolved by its name.
class Range
{
public:
    virtual ~Range() = default;
    // Every cell of the range gets `value` as a text value.
    virtual Outcome fill(const Utf16& value) = 0;
};

class Sheet
{
public:
    virtual ~Sheet() = default;
    // The block's cells get the texts, row by row (an empty text leaves the cell empty), in one request.
    // With `asText` every cell given a text is formatted as Text; otherwise the office formats as
    // Text only the cells whose text it would take for a number.
    virtual Outcome setTexts(const Block& block, const std::vector<const Utf16*>& texts, bool asText) = 0;
    // Null when the office resolves no range by that name.
    virtual std::shared_ptr<Range> rangeByName(const Utf16& name) = 0;
};

class Document
{
public:
    virtual ~Document() = default;
    // Sheet `index` (from 0), or null when there is none.
    virtual std::shared_ptr<Sheet> sheet(int index) = 0;
    // Stores the document under the file URL as an Excel 97-2003 workbook, replacing a file there;
    // the document stays where it was. True when the office reported no failure.
    virtual bool storeXls(const std::string& fileUrl) = 0;
};

// One connection to a running office.
class Connection
{
public:
    virtual ~Connection() = default;
    // A new hidden, empty Calc document, or null when refused.
    virtual std::shared_ptr<Document> newHiddenWorkbook() = 0;
    // Closes every document of the office without saving it.
    virtual void closeAllDocuments() = 0;
    // Tells the office to quit.
    virtual void terminate() = 0;
    // Closes the connection: the office sees it go, and every later request gives Gone.
    virtual void close() = 0;
};

class Layer
{
public:
    virtual ~Layer() = default;
    // One connect attempt to the office that accepts on the pipe: null while none answers there.
    virtual std::unique_ptr<Connection> connect(const std::string& pipeName) = 0;
};

// The office layer, loaded at the first call; null when the module or LibreOffice cannot be loaded.
// The module stays loaded to the end of the process.
Layer* LoadOfficeLayer();

} // namespace platform::office

// The module's one entry point: its layer (kept to the end of the process), or null when the URE
// cannot be bootstrapped.
extern "C" platform::office::Layer* vantorin_office_layer();
