/*
 * Implements two layout parameters, a group with an ordered list of child names and a page with a
 * grid of names, and the XML elements that build them. Both store names, not parameters, so a
 * layout can mention a parameter before the set has it. An element's start finds the group or page
 * in the set or creates it there, and childElement then hands the pointer to the child elements,
 * so start has to run first. The set owns the parameters, while the elements hold plain pointers
 * to them.
 */
#include "kvParamGroup.h"

#include <algorithm>

#include "kvException.h"
#include "kvParamSet.h"
#include "kvXMLEscape.h"
#include "kvXMLParser.h"

namespace Halden {
namespace Param {

namespace {

const char* const kFile = "Core/Parameter/src/kvParamGroup";

std::string differentType(const std::string& name) {
    return "with name = '" + name + "' exists and has a different type.";
}

}  // namespace

// ---- Group ----------------------------------------------------------------------

Group::Group(const std::string& name) : Param(name), isopen(0) {}

Group::~Group() {}

void Group::readXMLAttributes(AttributeSet& attributes) {
    HostedObject::readXMLAttributes(attributes);
    // In a fixed set the document can't change the open state, though the base attributes above
    // have been read by then.
    if (isSetFixed()) return;
    // A local int takes the result, so a missing attribute leaves isopen as it was.
    int open = isopen;
    if (attributes.getInt("isopen", open)) isopen = open;
}

void Group::writeXML(std::ostream& os, bool full) const {
    writeXMLHead(os, full);
    os << ">\n";
    // Children are written as references by name, in list order. The reader appends by default, so
    // reading them into an empty group restores the same order.
    for (const std::string& child : children)
        os << "<param name=\"" << xmlEscape(child) << "\" />\n";
    os << "</" << typeName() << ">\n";
}

const std::string& Group::typeName() const {
    static const std::string n("group");
    return n;
}

// Places a name in the ordered child list without checking for duplicates or asking the set
// whether the name exists.
void Group::insertChild(const std::string& child, GroupInsert where, const std::string& anchor) {
    switch (where) {
        case eLast:
            children.push_back(child);
            break;
        case eFirst:
            children.insert(children.begin(), child);
            break;
        case eAfter: {
            Children::iterator it = std::find(children.begin(), children.end(), anchor);
            // Thrown before the list is touched, so a failed insert leaves the group unchanged.
            if (it == children.end())
                throw Exceptions::Param::ParamUndefined("unknown()", kFile, 75, anchor,
                                                        " inserting into group");
            // The new name goes right behind the first match: with children a, b, c, inserting x
            // after a gives a, x, b, c.
            children.insert(it + 1, child);
            break;
        }
    }
}

// Valid indexes run from 0 to getNumChildren() - 1. The stored name is resolved at each call, so
// the result follows the set's current content and is null when the set lacks the name or the
// group belongs to no set.
auto_ref<Param> Group::getChildParam(std::int32_t index) const {
    if (index < 0 || index >= getNumChildren())
        throw Exceptions::OutOfRange("unknown()", kFile, __LINE__, index, std::int32_t(0),
                                     std::int32_t(getNumChildren() - 1));
    if (!paramSet) return auto_ref<Param>();
    return paramSet->getParam(children[static_cast<std::size_t>(index)], false);
}

// ---- Page -----------------------------------------------------------------------

Page::Page(const std::string& name) : Param(name) {}

Page::~Page() {}

void Page::writeXML(std::ostream& os, bool full) const {
    writeXMLHead(os, full);
    os << ">\n";
    for (const auto& column : grid) {
        os << "<row position=\"" << column.first << "\" >\n";
        for (const auto& cell : column.second)
            os << "<param name=\"" << xmlEscape(cell.second) << "\" position=\"" << cell.first
               << "\" />\n";
        os << "</row>\n";
    }
    os << "</" << typeName() << ">\n";
}

const std::string& Page::typeName() const {
    static const std::string n("page");
    return n;
}

// A taken cell throws instead of being overwritten. The arguments come row first but the grid is
// keyed by column first, so row 2, column 1 is stored in grid[1][2].
void Page::setParamAtPosition(const std::string& name, std::int32_t row, std::int32_t column) {
    if (getParamAtPosition(row, column))
        throw Exceptions::AssertionFailed("unknown()", kFile, 127,
                                          "!getParamAtPosition(row, column)");
    grid[column][row] = name;
}

// Uses find at both levels, because operator[] would add an empty column and getNumColumns would
// then count it. The returned pointer leads into the grid and stays valid while that cell exists.
const std::string* Page::getParamAtPosition(std::int32_t row, std::int32_t column) const {
    Grid::const_iterator c = grid.find(column);
    if (c == grid.end()) return nullptr;
    Column::const_iterator r = c->second.find(row);
    return r == c->second.end() ? nullptr : &r->second;
}

std::int32_t Page::getNumColumns() const {
    // Derived from the highest key, so gaps count: columns 0 and 3 alone give 4.
    return grid.empty() ? 0 : grid.rbegin()->first + 1;
}

std::int32_t Page::getNumRows() const {
    // Separates "no cell seen yet" from a last row of 0, since last is 0 in both cases.
    bool any = false;
    std::int32_t last = 0;
    for (const auto& column : grid) {
        if (column.second.empty()) continue;
        std::int32_t row = column.second.rbegin()->first;
        // The highest row over all columns decides: columns ending at rows 1 and 4 give 5 rows.
        if (!any || row > last) last = row;
        any = true;
    }
    return any ? last + 1 : 0;
}

// ---- The layout XML ---------------------------------------------------------------

LayoutXMLElement::LayoutXMLElement(const std::string& elementName, const auto_ref<ParamSet>& set)
    : XML::ParseElement(elementName), set(set) {
    // Checked once here, because the group and page elements made below use the set without
    // testing it.
    if (!set)
        throw Exceptions::NullPointer("unknown()", kFile, __LINE__,
                                      "Null ParamSet set in layout parser, must not be null");
}

XML::ParseElement* LayoutXMLElement::childElement(XML::Parser&, const std::string& childName) {
    // Both spellings get the element name "group", since findExistingParam compares the element's
    // name with the parameter's type name and "hierarchy" would not match.
    if (childName == "group" || childName == "hierarchy")
        return new GroupXMLElement("group", set, nullptr, true);
    if (childName == "page") return new PageXMLElement("page", set);
    return nullptr;
}

GroupXMLElement::GroupXMLElement(const std::string& elementName, const auto_ref<ParamSet>& set,
                                 Group* enclosing, bool topLevel)
    : BaseParamXMLElement(elementName, set),
      group(nullptr),
      enclosing(enclosing),
      topLevel(topLevel) {}

void GroupXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    // The top level is always the group "root", whatever the document calls it.
    if (topLevel) attributes.insert("name", "root");
    // A null result means either a reported error or a name that is free to create, and the
    // hasError test tells them apart. An unknown name in a fixed set counts as an error, so the
    // creation below is not reached for it.
    auto_ref<Param> existing = findExistingParam(parser, attributes);
    if (parser.hasError()) return;
    std::string groupName;
    attributes.getString("name", groupName);
    if (!existing) {
        auto_ref<Group> made(new Group(groupName));
        // The set's reference keeps the group alive after made goes out of scope, which the plain
        // pointer kept in group depends on.
        set->addParam(made);
        if (enclosing) enclosing->insertChild(groupName, eLast);
        group = made.get();
    } else {
        // An existing group keeps its place: it is not appended again.
        group = dynamic_cast<Group*>(existing.get());
        // The type name matched as text, and the cast confirms the class before the pointer is
        // used as a Group.
        if (!group) {
            parser.elementError("group", differentType(groupName));
            return;
        }
    }
    group->readXMLAttributes(attributes);
}

XML::ParseElement* GroupXMLElement::childElement(XML::Parser&, const std::string& childName) {
    // Passes on the group that start stored, so the child can insert its name there.
    if (childName == "param") return new GroupParamXMLElement("param", group, set);
    if (childName == "group") return new GroupXMLElement("group", set, group, false);
    return nullptr;
}

GroupParamXMLElement::GroupParamXMLElement(const std::string& elementName, Group* group,
                                           const auto_ref<ParamSet>& set)
    : XML::ParseElement(elementName), group(group), set(set) {}

// Adds one name to the enclosing group. The hint and the position are checked before the
// insertion, so an element that reports an error leaves the group as it was. Without a layoutHint
// the name need not be known to the set.
void GroupParamXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    std::string paramName;
    if (!attributes.getString("name", paramName)) {
        parser.elementError(name, "group param needs a name " + name);
        return;
    }
    // The hint needs a parameter to take it; checked before the group changes.
    std::string hint;
    bool hasHint = attributes.getString("layoutHint", hint);
    auto_ref<Param> hinted;
    if (hasHint) {
        hinted = set->getParam(paramName, false);
        if (!hinted) {
            parser.elementError(name, "with name = '" + paramName + "' is unknown.");
            return;
        }
    }

    std::string anchor;
    if (attributes.getString("after", anchor)) {
        // An anchor takes precedence: when "after" is present, "where" is not looked at. An anchor
        // missing from the group raises ParamUndefined from insertChild, not an element error.
        group->insertChild(paramName, eAfter, anchor);
    } else {
        std::string where;
        GroupInsert position = eLast;
        // A missing "where" and "last" both append, "first" puts the name at the front, and other
        // text is an error.
        if (attributes.getString("where", where) && where != "last") {
            if (where != "first") {
                parser.elementError(name, " - 'where' attribute can't be '" + where + "'");
                return;
            }
            position = eFirst;
        }
        group->insertChild(paramName, position);
    }

    if (!hasHint) return;
    hinted->layoutHint = hint;
    // The space belongs to the "nonl" hint; with a different hint the attribute is ignored and
    // layoutSpace keeps its value.
    if (hint == "nonl" && attributes.has("layoutSpace")) {
        int space = 0;
        attributes.getInt("layoutSpace", space);
        hinted->layoutSpace = space;
    }
}

PageXMLElement::PageXMLElement(const std::string& elementName, const auto_ref<ParamSet>& set)
    : BaseParamXMLElement(elementName, set), page(nullptr) {}

// Follows the same find-or-create path as a group, but a page is not inserted into a parent.
void PageXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    auto_ref<Param> existing = findExistingParam(parser, attributes);
    if (parser.hasError()) return;
    std::string pageName;
    attributes.getString("name", pageName);
    if (!existing) {
        auto_ref<Page> made(new Page(pageName));
        set->addParam(made);
        page = made.get();
    } else {
        page = dynamic_cast<Page*>(existing.get());
        if (!page) {
            parser.elementError("page", differentType(pageName));
            return;
        }
    }
    page->Param::readXMLAttributes(attributes);
}

XML::ParseElement* PageXMLElement::childElement(XML::Parser&, const std::string& childName) {
    if (childName == "column") return new PageColumnXMLElement("column", page);
    return nullptr;
}

PageColumnXMLElement::PageColumnXMLElement(const std::string& elementName, Page* page)
    : XML::ParseElement(elementName), page(page), column(-1) {}

void PageColumnXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    int position = column;
    if (!attributes.getInt("position", position)) {
        parser.elementError(name, "page element needs position " + name);
        return;
    }
    // Stored before the cells are read, because childElement copies the number into each of them.
    column = position;
}

XML::ParseElement* PageColumnXMLElement::childElement(XML::Parser&, const std::string& childName) {
    // The child's tag is not checked: each child element is read as one cell of this column.
    return new PageRowXMLElement(childName, page, column);
}

PageRowXMLElement::PageRowXMLElement(const std::string& elementName, Page* page,
                                     std::int32_t column)
    : XML::ParseElement(elementName), page(page), column(column) {}

void PageRowXMLElement::start(XML::Parser& parser, AttributeSet& attributes) {
    std::string paramName;
    if (!attributes.getString("name", paramName)) {
        parser.elementError(name, "page element needs a name " + name);
        return;
    }
    int row = 0;
    if (!attributes.getInt("position", row)) {
        parser.elementError(name, "page element needs position " + name);
        return;
    }
    // The element's own position is the row and the column comes from its parent, so position 2
    // inside column 1 fills row 2, column 1. A cell that is already taken throws AssertionFailed.
    page->setParamAtPosition(paramName, row, column);
}

}  // namespace Param
}  // namespace Halden
