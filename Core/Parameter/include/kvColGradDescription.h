#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>

#include "kvParseElement.h"
#include "kvPixel.h"

// One node of a gradient: a colour at a position, with an id unique within
// its gradient.
template <class P>
struct KvGradNode {
    P value;
    float position;
    std::int32_t id;
};

// A gradient: nodes at positions, an interpolation mode and a cyclic flag.
// The node with id 0 is always first and the one with id 1 always last,
// whatever their positions; the others go by position, then by id. Nothing
// here samples a gradient: it is only described, stored, copied and written.
//
// The storage keeps its first numNodes entries sorted by id (searched by
// bisection); order points at them in display order.
template <class P>
class KvGradDescription {
public:
    using Node = KvGradNode<P>;
    enum Interp : std::int32_t { eLinear = 0, eCubic = 1 };

    KvGradDescription()
        : numNodes(0), capacity(0), interp(eLinear), cyclic(false), nodes(nullptr), order(nullptr) {
        KvGradDescription::reset();
    }

    KvGradDescription(const KvGradDescription& other)
        : numNodes(0),
          capacity(0),
          interp(other.interp),
          cyclic(other.cyclic),
          nodes(nullptr),
          order(nullptr) {
        allocate(other.numNodes);
        copyNodesFrom(other);
    }

    KvGradDescription& operator=(const KvGradDescription& other) {
        if (this == &other) return *this;
        // Arrays of up to twice the needed size are kept.
        if (capacity < other.numNodes || capacity > 2 * other.numNodes) {
            release();
            allocate(other.numNodes);
        }
        cyclic = other.cyclic;
        interp = other.interp;
        copyNodesFrom(other);
        return *this;
    }

    virtual ~KvGradDescription() { release(); }

    // Two nodes in fresh storage of capacity 2: id 0 at 0 and id 1 at 1, both
    // of the zero pixel; not cyclic. The interpolation is kept.
    virtual void reset() {
        release();
        allocate(2);
        nodes[0] = Node{P(), 0.0f, 0};
        nodes[1] = Node{P(), 1.0f, 1};
        numNodes = 2;
        cyclic = false;
        rebuildOrder();
    }

    // "<name cyclic='..' interp='..'>", one node line per node in display
    // order (ids only when asked), then "</name>". No escaping.
    virtual void writeXML(std::ostream& os, const std::string& elementName, bool withIds) const {
        os << "<" << elementName << " cyclic=" << (cyclic ? "'true'" : "'false'")
           << " interp=" << (interp == eCubic ? "'cubic'" : "'linear'") << ">\n";
        for (std::int32_t i = 0; i < numNodes; ++i) {
            const Node& node = *order[i];
            os << "  <node value='";
            for (int c = 0; c < P::kChannels; ++c) os << node.value.v[c] << ' ';
            os << "'"
               << " position='" << node.position << "'";
            if (withIds) os << " id='" << node.id << "'";
            os << "/>\n";
        }
        os << "</" << elementName << ">\n";
    }

    std::int32_t getNumNodes() const { return numNodes; }
    std::int32_t getCapacity() const { return capacity; }
    Interp getInterp() const { return interp; }
    void setInterp(Interp mode) { interp = mode; }
    bool isCyclic() const { return cyclic; }
    void setCyclic(bool flag) {
        cyclic = flag;
        sortDisplayOrder();
    }

    // The node at a position of the display order, or of the id-sorted
    // storage; the caller keeps the index below getNumNodes().
    const Node& displayNode(std::int32_t index) const { return *order[index]; }
    const Node& storedNode(std::int32_t index) const { return nodes[index]; }

    // The node with that id, or null.
    Node* findNode(std::int32_t id) {
        Node* end = nodes + numNodes;
        Node* it = std::lower_bound(nodes, end, id,
                                    [](const Node& n, std::int32_t key) { return n.id < key; });
        return it != end && it->id == id ? it : nullptr;
    }
    const Node* findNode(std::int32_t id) const {
        return const_cast<KvGradDescription*>(this)->findNode(id);
    }

    // The smallest id from 2 upward that no node has (0 and 1 are the ends).
    std::int32_t newId() const {
        std::int32_t id = 2;
        while (findNode(id)) ++id;
        return id;
    }

    // Stores a node with that id (the caller keeps ids unique), growing the
    // storage by half its node count (at least one slot) when it is full.
    void addNode(const P& value, float position, std::int32_t id) {
        if (numNodes == capacity) grow(capacity + std::max<std::int32_t>(1, numNodes / 2));
        nodes[numNodes] = Node{value, position, id};
        ++numNodes;
        sortStorage();
    }

    // Recolours a node and, for an interior node, moves it. The end nodes
    // keep their positions. A missing end node is added at its end.
    void setNode(std::int32_t id, const P& value, float position) {
        Node* node = findNode(id);
        if (id == 0 || id == 1) {
            if (node)
                node->value = value;
            else
                addNode(value, id == 0 ? 0.0f : 1.0f, id);
            return;
        }
        if (!node) {
            addNode(value, position, id);
            return;
        }
        node->value = value;
        node->position = position;
        sortDisplayOrder();
    }

    void sortDisplayOrder() { std::sort(order, order + numNodes, displayLess); }

protected:
    std::int32_t numNodes;
    std::int32_t capacity;
    Interp interp;
    bool cyclic;
    Node* nodes;
    Node** order;

private:
    // Id 0 first, id 1 last, then by position (a NaN after every number, so
    // the order stays strict), then by id.
    static bool displayLess(const Node* a, const Node* b) {
        if (a->id == b->id) return false;
        if (a->id == 0 || b->id == 1) return true;
        if (b->id == 0 || a->id == 1) return false;
        bool aNaN = std::isnan(a->position), bNaN = std::isnan(b->position);
        if (aNaN != bNaN) return bNaN;
        if (!aNaN && a->position != b->position) return a->position < b->position;
        return a->id < b->id;
    }

    void allocate(std::int32_t slots) {
        capacity = slots;
        if (slots > 0) {
            nodes = new Node[static_cast<std::size_t>(slots)];
            order = new Node*[static_cast<std::size_t>(slots)];
        }
    }

    void release() {
        delete[] nodes;
        delete[] order;
        nodes = nullptr;
        order = nullptr;
        capacity = 0;
        numNodes = 0;
    }

    void grow(std::int32_t slots) {
        Node* oldNodes = nodes;
        std::int32_t count = numNodes;
        delete[] order;
        nodes = nullptr;
        order = nullptr;
        allocate(slots);
        std::copy(oldNodes, oldNodes + count, nodes);
        delete[] oldNodes;
        numNodes = count;
        rebuildOrder();
    }

    void copyNodesFrom(const KvGradDescription& other) {
        numNodes = other.numNodes;
        std::copy(other.nodes, other.nodes + other.numNodes, nodes);
        sortStorage();
    }

    void sortStorage() {
        std::sort(nodes, nodes + numNodes,
                  [](const Node& a, const Node& b) { return a.id < b.id; });
        rebuildOrder();
    }

    // One pointer per stored node, then display order.
    void rebuildOrder() {
        for (std::int32_t i = 0; i < numNodes; ++i) order[i] = nodes + i;
        sortDisplayOrder();
    }
};

// The colour gradient: float RGBA nodes; by default opaque black at 0 to
// opaque white at 1, linear, not cyclic.
class KvColGradDescription : public KvGradDescription<Halden::PixelRGBAF> {
public:
    KvColGradDescription() { KvColGradDescription::reset(); }
    KvColGradDescription(const KvColGradDescription&) = default;
    KvColGradDescription& operator=(const KvColGradDescription&) = default;

    void reset() override;
};

// The handler of one gradient element ("cyclic" and "interp") whose children
// are node elements. The gradient belongs to the caller.
class KvGradXMLParseElement : public Halden::XML::ParseElement {
public:
    KvGradXMLParseElement(const std::string& name, KvColGradDescription* grad)
        : Halden::XML::ParseElement(name), grad(grad) {}

    Halden::XML::ParseElement* childElement(Halden::XML::Parser& parser,
                                            const std::string& childName) override;
    void start(Halden::XML::Parser& parser, AttributeSet& attributes) override;

    KvColGradDescription* grad;
};

// The handler of one node element: "position" and "value" required, "id"
// optional. Without an id a position at most 0 recolours the first end, one
// at least 1 the last end, and any other adds a node with a new id; with an
// id the node of that id is recoloured (and, inside, moved) or added.
class KvGradNodeXMLParseElement : public Halden::XML::ParseElement {
public:
    KvGradNodeXMLParseElement(const std::string& name, KvColGradDescription* grad)
        : Halden::XML::ParseElement(name), grad(grad) {}

    void start(Halden::XML::Parser& parser, AttributeSet& attributes) override;

    KvColGradDescription* grad;
};
