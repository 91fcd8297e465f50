#include "kvColGradDescription.h"

#include <sstream>

#include "kvXMLParser.h"

using Halden::PixelRGBAF;

void KvColGradDescription::reset() {
    KvGradDescription<PixelRGBAF>::reset();
    findNode(0)->value = PixelRGBAF(0.0f, 0.0f, 0.0f, 1.0f);
    findNode(1)->value = PixelRGBAF(1.0f, 1.0f, 1.0f, 1.0f);
}

Halden::XML::ParseElement* KvGradXMLParseElement::childElement(Halden::XML::Parser&,
                                                               const std::string& childName) {
    if (childName == "node") return new KvGradNodeXMLParseElement("node", grad);
    return nullptr;  // reported by the parser as an element that is not handled
}

void KvGradXMLParseElement::start(Halden::XML::Parser& parser, AttributeSet& attributes) {
    bool cyclic = false;
    if (attributes.getBool("cyclic", cyclic)) grad->setCyclic(cyclic);
    std::string interp;
    if (attributes.getString("interp", interp)) {
        if (interp == "linear")
            grad->setInterp(KvColGradDescription::eLinear);
        else if (interp == "cubic")
            grad->setInterp(KvColGradDescription::eCubic);
        else
            parser.elementError("grad",
                                "Grad element has unknown value for the 'interp' attribute");
    }
}

void KvGradNodeXMLParseElement::start(Halden::XML::Parser& parser, AttributeSet& attributes) {
    float position = 0.0f;
    if (!attributes.getFloat("position", position)) {
        parser.elementError("node", "Grad node element missing 'position' attribute'");
        return;
    }
    std::string text;
    if (!attributes.getString("value", text)) {
        parser.elementError("node", "Grad node element missing 'value' attribute'");
        return;
    }
    int id = -1;
    attributes.getInt("id", id);

    // Components that cannot be read stay 0.
    PixelRGBAF colour(0.0f, 0.0f, 0.0f, 0.0f);
    std::istringstream is(text);
    for (int c = 0; c < PixelRGBAF::kChannels; ++c) {
        float component = 0.0f;
        if (!(is >> component)) break;
        colour.v[c] = component;
    }

    if (id == -1) {
        if (!(position > 0.0f))
            grad->setNode(0, colour, position);  // also a position that is not a number
        else if (position >= 1.0f)
            grad->setNode(1, colour, position);
        else
            grad->addNode(colour, position, grad->newId());
        return;
    }
    grad->setNode(id, colour, position);
}
