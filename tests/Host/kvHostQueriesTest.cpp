// Host answers that the plug-in's own algorithms depend on, asked directly
// through the suites (as a worker thread would, outside a call).
#include "kvHostTestFixture.h"

namespace Halden::StandIn::Testing {

class Queries : public HostFixture {
protected:
    template <typename T>
    const T* suite(const char* name, int32_t version) {
        const void* table = nullptr;
        host.basicSuite()->AcquireSuite(name, version, &table);
        acquired.push_back({name, version});
        return static_cast<const T*>(table);
    }
    void TearDown() override {
        for (const auto& [name, version] : acquired)
            host.basicSuite()->ReleaseSuite(name.c_str(), version);
        HostFixture::TearDown();
    }
    std::vector<std::pair<std::string, int32_t>> acquired;
};

TEST_F(Queries, KeyframesBothRoutesSeeTheSameKeys) {
    EffectInstance& e = applied();
    ASSERT_EQ(run(e, kKeyframes), 0);  // Amount keys at 0, 100, 200, 300
    auto* pu = suite<PF_ParamUtilsSuite2>(kPFParamUtilsSuite, 2);
    ASSERT_NE(pu, nullptr);
    int32_t count = 0;
    ASSERT_EQ(pu->PF_GetKeyframeCount(&e, kAmount, &count), 0);
    EXPECT_EQ(count, 4);
    ASSERT_EQ(pu->PF_GetKeyframeCount(&e, kNotes, &count), 0);
    EXPECT_EQ(count, -1);  // cannot vary
    struct Row {
        int32_t time;
        uint32_t scale;
        PF_TimeDir dir;
        bool found;
        int32_t index, keyTime;  // key time in the asked scale
    } rows[] = {
        {100, 2400, PF_TimeDir_GREATER_THAN, true, 2, 200},
        {100, 2400, PF_TimeDir_GREATER_THAN_OR_EQUAL, true, 1, 100},
        {100, 2400, PF_TimeDir_LESS_THAN, true, 0, 0},
        {150, 2400, PF_TimeDir_LESS_THAN_OR_EQUAL, true, 1, 100},
        {300, 2400, PF_TimeDir_GREATER_THAN, false, 0, 0},
        {0, 2400, PF_TimeDir_LESS_THAN, false, 0, 0},
        {1, 24, PF_TimeDir_GREATER_THAN_OR_EQUAL, true, 1, 1},  // 1/24 s = 100 in 2400
        {3, 24, PF_TimeDir_LESS_THAN, true, 2, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.time) + "/" + std::to_string(r.scale) + " dir " +
                     std::to_string(r.dir));
        PF_Boolean found = 0;
        int32_t index = 0, keyTime = 0;
        uint32_t keyScale = 0;
        ASSERT_EQ(pu->PF_FindKeyframeTime(&e, kAmount, r.time, r.scale, r.dir, &found, &index,
                                          &keyTime, &keyScale),
                  0);
        EXPECT_EQ(found != 0, r.found);
        if (!r.found) continue;
        EXPECT_EQ(index, r.index);
        EXPECT_EQ(keyTime, r.keyTime);
        EXPECT_EQ(keyScale, r.scale);
    }
}

TEST_F(Queries, ActiveCameraAndEffectTimes) {
    Layer& first = host.project().addCamera(*comp, "first", 0);
    first.duration = 500;
    Layer& second = host.project().addCamera(*comp, "second", 1);
    second.offset = 100;
    second.duration = 900;
    layer->offset = 40;
    EffectInstance& e = applied();
    auto* pfi = suite<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite, 1);
    ASSERT_NE(pfi, nullptr);
    struct Row {
        int32_t compTime;
        Layer* camera;
    } rows[] = {{0, &first}, {499, &first}, {500, &second}, {999, &second}, {1000, nullptr}};
    for (const auto& r : rows) {
        A_Time t = {r.compTime, 2400};
        AEGP_LayerH cam = nullptr;
        ASSERT_EQ(pfi->AEGP_GetEffectCamera(&e, &t, &cam), 0);
        EXPECT_EQ(reinterpret_cast<Layer*>(cam), r.camera) << r.compTime;
    }
    // Effect (layer) time to composition time, from another scale.
    A_Time comp = {0, 1};
    ASSERT_EQ(pfi->AEGP_ConvertEffectToCompTime(&e, 3, 24, &comp), 0);
    EXPECT_EQ(comp.value, 340);
    EXPECT_EQ(comp.scale, 2400u);
    AEGP_LayerH none = nullptr;
    EXPECT_NE(pfi->AEGP_GetEffectLayer(nullptr, &none), 0);
}

TEST_F(Queries, LayerToWorldFollowsTheParentChain) {
    Layer& parent = host.project().addNull(*comp, "parent");
    parent.streams[AEGP_LayerStream_ANCHORPOINT]->value.v = {0, 0, 0, 0};
    parent.streams[AEGP_LayerStream_POSITION]->value.v = {100, 50, 10, 0};
    parent.streams[AEGP_LayerStream_SCALE]->value.v = {200, 200, 200, 0};
    layer->parent = &parent;
    layer->streams[AEGP_LayerStream_ANCHORPOINT]->value.v = {1, 2, 0, 0};
    layer->streams[AEGP_LayerStream_POSITION]->value.v = {5, 6, 7, 0};
    layer->streams[AEGP_LayerStream_ROTATE_Z]->value.v[0] = 90;
    applied();
    auto* layers = suite<AEGP_LayerSuite11>(kAEGPLayerSuite, 11);
    ASSERT_NE(layers, nullptr);
    A_Time t = {0, 2400};
    A_Matrix4 m;
    ASSERT_EQ(layers->AEGP_GetLayerToWorldXform(reinterpret_cast<AEGP_LayerH>(layer), &t, &m), 0);
    // Row vectors: the layer's anchor (1, 2, 0) lands on its position (5, 6, 7)
    // in the parent, scaled by 2 and moved by (100, 50, 10).
    double p[4] = {1, 2, 0, 1}, w[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) w[c] += p[r] * m.mat[r][c];
    EXPECT_NEAR(w[0], 110, 1e-9);
    EXPECT_NEAR(w[1], 62, 1e-9);
    EXPECT_NEAR(w[2], 24, 1e-9);
    EXPECT_NEAR(w[3], 1, 1e-12);
    // One pixel along the layer's x turns by 90 degrees onto the parent's y.
    double q[4] = {2, 2, 0, 1}, v[4] = {0, 0, 0, 0};
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) v[c] += q[r] * m.mat[r][c];
    EXPECT_NEAR(v[0] - w[0], 0, 1e-9);
    EXPECT_NEAR(v[1] - w[1], 2, 1e-9);
}

// The layer turns about its own axes, X, then Y, then Z: a point meets the
// Z Rotation first. X 90 and Z 90 tell the orders apart.
TEST_F(Queries, RotationsTurnAboutTheLayersOwnAxesXThenYThenZ) {
    layer->streams[AEGP_LayerStream_ANCHORPOINT]->value.v = {0, 0, 0, 0};
    layer->streams[AEGP_LayerStream_POSITION]->value.v = {0, 0, 0, 0};
    layer->streams[AEGP_LayerStream_ROTATE_X]->value.v[0] = 90;
    layer->streams[AEGP_LayerStream_ROTATE_Z]->value.v[0] = 90;
    applied();
    auto* layers = suite<AEGP_LayerSuite11>(kAEGPLayerSuite, 11);
    ASSERT_NE(layers, nullptr);
    A_Time t = {0, 2400};
    A_Matrix4 m;
    ASSERT_EQ(layers->AEGP_GetLayerToWorldXform(reinterpret_cast<AEGP_LayerH>(layer), &t, &m), 0);
    // Layer x: onto y by the Z Rotation, then onto z by the X Rotation.
    EXPECT_NEAR(m.mat[0][0], 0, 1e-12);
    EXPECT_NEAR(m.mat[0][1], 0, 1e-12);
    EXPECT_NEAR(m.mat[0][2], 1, 1e-12);
    // Layer y: onto -x by the Z Rotation, where the X Rotation leaves it.
    EXPECT_NEAR(m.mat[1][0], -1, 1e-12);
    // Layer z: untouched by Z, onto -y by X.
    EXPECT_NEAR(m.mat[2][1], -1, 1e-12);
}

TEST_F(Queries, OrientationTurnsAfterTheRotationsAndNullSourcesAreNoSolids) {
    layer->streams[AEGP_LayerStream_ANCHORPOINT]->value.v = {0, 0, 0, 0};
    layer->streams[AEGP_LayerStream_POSITION]->value.v = {0, 0, 0, 0};
    layer->streams[AEGP_LayerStream_ROTATE_X]->value.v[0] = 90;
    layer->streams[AEGP_LayerStream_ORIENTATION]->value.v = {0, 0, 90, 0};
    Layer& null = host.project().addNull(*comp, "null");
    applied();
    auto* layers = suite<AEGP_LayerSuite11>(kAEGPLayerSuite, 11);
    auto* footage = suite<AEGP_FootageSuite11>(kAEGPFootageSuite, 11);
    ASSERT_NE(layers, nullptr);
    ASSERT_NE(footage, nullptr);
    A_Time t = {0, 2400};
    A_Matrix4 m;
    ASSERT_EQ(layers->AEGP_GetLayerToWorldXform(reinterpret_cast<AEGP_LayerH>(layer), &t, &m), 0);
    // Layer y: turned onto z by the X Rotation, then staying there under the Z orientation.
    EXPECT_NEAR(m.mat[1][2], 1, 1e-12);
    // Layer z: onto -y by the rotation, then onto x by the orientation.
    EXPECT_NEAR(m.mat[2][0], 1, 1e-12);
    AEGP_FootageH f = nullptr;
    AEGP_FootageSignature sig = 0;
    ASSERT_EQ(footage->AEGP_GetMainFootageFromItem(reinterpret_cast<AEGP_ItemH>(null.source), &f),
              0);
    ASSERT_EQ(footage->AEGP_GetFootageSignature(f, &sig), 0);
    EXPECT_NE(sig, AEGP_FootageSignature_SOLID);
    AEGP_ColorVal c;
    EXPECT_NE(footage->AEGP_GetSolidFootageColor(reinterpret_cast<AEGP_ItemH>(null.source), 0, &c),
              0);
    EXPECT_NE(null.flags & AEGP_LayerFlag_NULL_LAYER, 0);
}

}  // namespace Halden::StandIn::Testing
