#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "kvAutoRef.h"
#include "kvParam.h"
#include "kvParamParser.h"
#include "kvParseElement.h"

namespace Halden {
namespace Param {

class ParamSet;

// Where insertChild puts a name.
enum GroupInsert : std::int32_t {
    eAfter = 0,  // right behind the first child equal to the anchor
    eFirst = 1,
    eLast = 2,
};

// A node of the parameter tree for hosts that show nested groups. The group
// named "root" holds the top level; children are names of parameters and of
// nested groups, in display order. It carries no value.
class Group : public Param {
public:
    using Children = std::vector<std::string>;

    explicit Group(const std::string& name);
    ~Group() override;

    // The hosted object's attributes (not the parameter flags), then, while
    // the set is not fixed, "isopen".
    void readXMLAttributes(AttributeSet& attributes) override;
    void setValueFromString(const std::string&) override {}
    // The head, one param line per child, the closing tag.
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;
    void reset() override {}

    // Names are neither checked against the set nor made unique. eAfter with
    // an anchor that is no child raises ParamUndefined and changes nothing;
    // any other value of where does nothing.
    void insertChild(const std::string& child, GroupInsert where,
                     const std::string& anchor = std::string());

    // The child at index looked up in the owning set; null without a set or
    // when the set has no such parameter. OutOfRange outside the children.
    auto_ref<Param> getChildParam(std::int32_t index) const;

    const Children& getChildren() const { return children; }
    std::int32_t getNumChildren() const { return static_cast<std::int32_t>(children.size()); }
    bool isOpen() const { return isopen != 0; }

    std::int32_t isopen;
    Children children;
};

// A grid of parameter names for hosts that lay controls out on pages:
// column, then row, both ascending. Cells are never removed.
class Page : public Param {
public:
    using Column = std::map<std::int32_t, std::string>;
    using Grid = std::map<std::int32_t, Column>;

    explicit Page(const std::string& name);
    ~Page() override;

    void setValueFromString(const std::string&) override {}
    // The head, then per column a "row" element holding its cells (the
    // written form calls a column a row), the closing tag.
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;
    void reset() override {}

    // AssertionFailed when the cell exists already; the page is unchanged.
    void setParamAtPosition(const std::string& name, std::int32_t row, std::int32_t column);
    // The name in the cell, null when the cell does not exist.
    const std::string* getParamAtPosition(std::int32_t row, std::int32_t column) const;
    // Largest column key + 1, 0 for an empty page.
    std::int32_t getNumColumns() const;
    // Largest row key + 1 over all columns, 0 for an empty page.
    std::int32_t getNumRows() const;

    const Grid& getGrid() const { return grid; }

private:
    Grid grid;
};

// ---- The layout XML -----------------------------------------------------------
//
// <layout> holds a <hierarchy> (or <group>) for the root group and any number
// of <page> elements. Element names match exactly; children that a handler
// does not name stop the reading as not handled.

// The "layout" element: its set must not be null (NullPointer).
class LayoutXMLElement : public XML::ParseElement {
public:
    LayoutXMLElement(const std::string& elementName, const auto_ref<ParamSet>& set);
    XML::ParseElement* childElement(XML::Parser& parser, const std::string& childName) override;

    auto_ref<ParamSet> set;
};

// A group element; the top-level one always reads into the group "root".
class GroupXMLElement : public BaseParamXMLElement {
public:
    GroupXMLElement(const std::string& elementName, const auto_ref<ParamSet>& set, Group* enclosing,
                    bool topLevel);
    void start(XML::Parser& parser, AttributeSet& attributes) override;
    XML::ParseElement* childElement(XML::Parser& parser, const std::string& childName) override;

    Group* group;      // owned by the set; null until start
    Group* enclosing;  // null at the top
    bool topLevel;
};

// A "param" element of a group: name, after or where, layoutHint, layoutSpace.
class GroupParamXMLElement : public XML::ParseElement {
public:
    GroupParamXMLElement(const std::string& elementName, Group* group,
                         const auto_ref<ParamSet>& set);
    void start(XML::Parser& parser, AttributeSet& attributes) override;

    Group* group;
    auto_ref<ParamSet> set;
};

class PageXMLElement : public BaseParamXMLElement {
public:
    PageXMLElement(const std::string& elementName, const auto_ref<ParamSet>& set);
    void start(XML::Parser& parser, AttributeSet& attributes) override;
    XML::ParseElement* childElement(XML::Parser& parser, const std::string& childName) override;
    void end(XML::Parser&) override {}

    Page* page;  // owned by the set; null until start
};

// A "column" of a page (attribute position); every child is a cell.
class PageColumnXMLElement : public XML::ParseElement {
public:
    PageColumnXMLElement(const std::string& elementName, Page* page);
    void start(XML::Parser& parser, AttributeSet& attributes) override;
    XML::ParseElement* childElement(XML::Parser& parser, const std::string& childName) override;

    Page* page;
    std::int32_t column;
};

// A cell of a column, whatever its element name: name and position (the row).
class PageRowXMLElement : public XML::ParseElement {
public:
    PageRowXMLElement(const std::string& elementName, Page* page, std::int32_t column);
    void start(XML::Parser& parser, AttributeSet& attributes) override;

    Page* page;
    std::int32_t column;
};

}  // namespace Param
}  // namespace Halden
