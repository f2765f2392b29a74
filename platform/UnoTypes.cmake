# The LibreOffice UNO interface that the spreadsheet automation is built on: the SDK's C++ headers,
# the URE libraries, and C++ headers generated with the SDK's cppumaker for just the types the
# platform uses (cppumaker adds the types they depend on), into the build tree.

set(VANTORIN_LIBREOFFICE_PROGRAM_DIR /usr/lib/libreoffice/program
    CACHE PATH "LibreOffice's program folder: the URE that the automation links and bootstraps")
set(VANTORIN_LIBREOFFICE_SDK_DIR /usr/lib/libreoffice/sdk CACHE PATH "The LibreOffice SDK (libreoffice-dev)")

find_program(VANTORIN_CPPUMAKER cppumaker HINTS ${VANTORIN_LIBREOFFICE_SDK_DIR}/bin NO_DEFAULT_PATH REQUIRED)
find_path(VANTORIN_UNO_INCLUDE_DIR cppuhelper/bootstrap.hxx
    HINTS ${VANTORIN_LIBREOFFICE_SDK_DIR}/include /usr/include/libreoffice REQUIRED)
foreach(lib uno_cppu uno_cppuhelpergcc3 uno_sal)
    find_library(VANTORIN_LIB_${lib} ${lib} HINTS ${VANTORIN_LIBREOFFICE_SDK_DIR}/lib REQUIRED)
endforeach()

set(VANTORIN_UNO_TYPE_FILES
    ${VANTORIN_LIBREOFFICE_PROGRAM_DIR}/types.rdb
    ${VANTORIN_LIBREOFFICE_PROGRAM_DIR}/types/offapi.rdb)
set(VANTORIN_UNO_TYPES
    com.sun.star.beans.NamedValue
    com.sun.star.beans.PropertyValue
    com.sun.star.beans.XPropertySet
    com.sun.star.bridge.BridgeFactory
    com.sun.star.bridge.XBridge
    com.sun.star.connection.Connector
    com.sun.star.connection.NoConnectException
    com.sun.star.configuration.theDefaultProvider
    com.sun.star.container.XEnumeration
    com.sun.star.container.XEnumerationAccess
    com.sun.star.container.XIndexAccess
    com.sun.star.container.XNameAccess
    com.sun.star.container.XNameReplace
    com.sun.star.frame.Desktop
    com.sun.star.frame.XStorable
    com.sun.star.lang.DisposedException
    com.sun.star.lang.Locale
    com.sun.star.lang.XComponent
    com.sun.star.lang.XMultiServiceFactory
    com.sun.star.sheet.CellFlags
    com.sun.star.sheet.XCellRangeAddressable
    com.sun.star.sheet.XCellRangeData
    com.sun.star.sheet.XCellRangeFormula
    com.sun.star.sheet.XSheetCellRangeContainer
    com.sun.star.sheet.XSheetOperation
    com.sun.star.sheet.XSpreadsheet
    com.sun.star.sheet.XSpreadsheetDocument
    com.sun.star.table.CellRangeAddress
    com.sun.star.table.XCellRange
    com.sun.star.uno.DeploymentException
    com.sun.star.uno.XComponentContext
    com.sun.star.util.NumberFormat
    com.sun.star.util.XChangesBatch
    com.sun.star.util.XCloseable
    com.sun.star.util.XNumberFormatTypes
    com.sun.star.util.XNumberFormatsSupplier)

set(VANTORIN_UNO_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/uno-headers)
set(uno_headers "")
foreach(type ${VANTORIN_UNO_TYPES})
    string(REPLACE "." "/" header ${type})
    list(APPEND uno_headers ${VANTORIN_UNO_GENERATED_DIR}/${header}.hpp)
endforeach()
list(JOIN VANTORIN_UNO_TYPES ";" uno_type_list)
add_custom_command(
    OUTPUT ${uno_headers}
    COMMAND ${VANTORIN_CPPUMAKER} -O${VANTORIN_UNO_GENERATED_DIR} "-T${uno_type_list}" ${VANTORIN_UNO_TYPE_FILES}
    DEPENDS ${VANTORIN_UNO_TYPE_FILES} ${CMAKE_CURRENT_LIST_FILE}
    COMMENT "Generating the UNO headers of the spreadsheet automation"
    VERBATIM)
add_custom_target(vantorin_uno_headers DEPENDS ${uno_headers})

add_library(vantorin_uno INTERFACE)
add_dependencies(vantorin_uno vantorin_uno_headers)
# SYSTEM: the SDK's and the generated headers are not held to the project's warnings.
target_include_directories(vantorin_uno SYSTEM INTERFACE ${VANTORIN_UNO_GENERATED_DIR} ${VANTORIN_UNO_INCLUDE_DIR})
target_compile_definitions(vantorin_uno INTERFACE LINUX UNX CPPU_ENV=gcc3
    VANTORIN_LIBREOFFICE_PROGRAM_DIR="${VANTORIN_LIBREOFFICE_PROGRAM_DIR}")
target_link_libraries(vantorin_uno INTERFACE
    ${VANTORIN_LIB_uno_cppuhelpergcc3} ${VANTORIN_LIB_uno_cppu} ${VANTORIN_LIB_uno_sal})
# The URE libraries find the rest of the URE beside them in the program folder, so programs load
# them from there, not through the symbolic links in the system's library folder.
target_link_options(vantorin_uno INTERFACE "LINKER:-rpath,${VANTORIN_LIBREOFFICE_PROGRAM_DIR}")

# Remote objects are proxies of the UNO bridge, whose vtables carry no C++ type information that
# UndefinedBehaviorSanitizer's vptr check could accept: every call through them would be reported.
set_source_files_properties(OfficeModule.cpp UnoSupport.cpp PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
