/*
 * Cuts the paramset and layout elements out of the effect's built-in description texts and reads
 * both into one ParamSet, parameters first and then the layout.
 */
#include "kvVantageTestSupport.h"

#include "kvParamGroup.h"
#include "kvParseElement.h"
#include "kvVantageDescription.h"
#include "kvXMLParser.h"

namespace VantageTest {

// Both tags must be present. The opening search leaves out ">" so a tag with attributes matches,
// and the first closing tag ends the result.
std::string elementOf(const std::string& text, const std::string& tag) {
    const std::size_t begin = text.find("<" + tag);
    const std::string close = "</" + tag + ">";
    const std::size_t end = text.find(close, begin);
    return text.substr(begin, end + close.size() - begin);
}

Halden::auto_ref<Halden::Param::ParamSet> describedParamSet() {
    using Halden::Param::ParamSet;
    Halden::auto_ref<ParamSet> set(new ParamSet);
    set->readXML(elementOf(Halden::Vantage::effectDescriptionText(), "paramset"));
    Halden::XML::RootElement<Halden::auto_ref<ParamSet>, Halden::Param::LayoutXMLElement> root(
        set, "layout");
    Halden::XML::StackedParser parser(&root);
    parser.parse(elementOf(Halden::Vantage::layoutDescriptionText(), "layout"));
    return set;
}

}  // namespace VantageTest
