/*
 * Turns the node tree of an imported scene into the engine's objects, meshes and markers, all
 * gathered in `data`. A node with meshes becomes an object: its placement is sampled over time, a
 * stretch that the renderer handles badly is moved into the vertices, and the rest is stored as a
 * transform track. Converted meshes and multi-materials are kept in maps, so that nodes with equal
 * content share them. Vectors are rows multiplied from the left, so in a product the left matrix
 * applies first.
 */
#include <algorithm>
#include <cmath>

#include <assimp/scene.h>

#include "tools/SceneConversion.h"
#include "tools/StoredTransform.h"

namespace KAZ {

namespace {

// Placements whose determinant lies outside these bounds lose precision in the renderer's
// inverse (below 0.0005 it is not inverted at all, and the lights are then placed wrongly):
// their stretch goes into the vertices instead.
constexpr double kMinDeterminant = 0.01;
constexpr double kMaxDeterminant = 1000.0;
// Stretch axes off the local axes by more than this: a shear, whose normals only come out
// right when baked.
constexpr double kShearTolerance = 1e-4;

// Returns false and leaves `out` untouched when the determinant is zero, NaN or infinite.
bool inverse3(const double m[3][3], double out[3][3]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (!(std::fabs(det) > 0) || !std::isfinite(det))
        return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Taking the other two rows and columns in cyclic order gives each cofactor its sign,
            // and swapping r and c transposes. For a diagonal of 2, 4, 5 the determinant is 40 and
            // the first entry is 4 * 5 / 40 = 0.5.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return true;
}

// v x m for a row vector.
aiVector3D times(const aiVector3D& v, const double m[3][3]) {
    return aiVector3D(float(v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0]),
                      float(v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1]),
                      float(v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]));
}

} // namespace

// Parents come before their children. A node without meshes is passed over when its name has a
// role or when it is an untransformed root, but its children are still visited.
void SceneConversion::visit(const aiNode* node) {
    if (node->mNumMeshes > 0)
        convertObject(node);
    else if (!roleNames.count(node->mName.C_Str()) &&
             (node != scene->mRootNode || !node->mTransformation.IsIdentity()))
        convertMarker(node);
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        visit(node->mChildren[i]);
}

// Measures the scene with `scale` set to 1 for the duration of the walk, then puts the real value
// back.
SceneConversion::Bounds SceneConversion::sceneBounds() {
    Bounds raw;
    const float keep = scale;
    scale = 1.0f;
    growBounds(scene->mRootNode, raw);
    scale = keep;
    return raw;
}

// Grows the box by the vertices of triangle meshes as placed at time 0; later movement is not
// counted.
void SceneConversion::growBounds(const aiNode* node, Bounds& box) {
    if (node->mNumMeshes > 0) {
        const Matrix4 world = worldAt(node, 0.0);
        for (unsigned i = 0; i < node->mNumMeshes; ++i) {
            const aiMesh* mesh = scene->mMeshes[node->mMeshes[i]];
            // The types are a bit mask, so a mesh that mixes triangles with lines or points
            // passes.
            if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE))
                continue;
            for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
                const aiVector3D& p = mesh->mVertices[v];
                const Vector3 q = world.transformPoint({p.x, p.y, p.z});
                // A NaN or infinite coordinate would spoil the whole box, so such a vertex is left
                // out.
                if (std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z))
                    box.grow(q);
            }
        }
    }
    for (unsigned i = 0; i < node->mNumChildren; ++i)
        growBounds(node->mChildren[i], box);
}

// Samples the placement, settles what to bake, finds or builds the mesh, and writes one key per
// sample. A node whose meshes hold no triangles gives a warning and no object.
void SceneConversion::convertObject(const aiNode* node) {
    std::vector<unsigned> meshList;
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        const aiMesh* mesh = scene->mMeshes[node->mMeshes[i]];
        if (mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)
            meshList.push_back(node->mMeshes[i]);
        // A mesh used by several nodes is warned about once. The mesh is already in the list by
        // now, so skipping the warnings does not drop it.
        if (!warnedMeshes.insert(node->mMeshes[i]).second)
            continue;
        if (mesh->HasBones() || mesh->mNumAnimMeshes)
            warn("mesh " + inQuotes(mesh->mName.C_Str()) +
                 " is skinned or has morph targets: converted in its rest pose");
        if (mesh->HasVertexColors(0))
            warn("mesh " + inQuotes(mesh->mName.C_Str()) +
                 " has vertex colours: the engine draws none, dropped");
    }
    if (meshList.empty()) {
        warn("node " + inQuotes(node->mName.C_Str()) + " has no triangles: skipped");
        return;
    }
    std::vector<Matrix4> worlds;
    for (float t : sampleTimes(node))
        worlds.push_back(worldAt(node, clampTime(t)));
    const Bake bake = chooseBake(node, worlds);

    // Stays empty without a bake, otherwise holds the nine stretch values. Nodes with the same
    // meshes but different stretches need different vertices, so the stretch is part of the lookup
    // key.
    std::vector<float> bakeKey;
    if (bake.active)
        for (const auto& row : bake.stretch)
            for (double value : row)
                bakeKey.push_back(float(value));
    auto found = meshesByList.find({meshList, bakeKey});
    if (found == meshesByList.end())
        found =
            meshesByList.emplace(std::pair{meshList, bakeKey}, convertMesh(meshList, bake)).first;

    std::vector<float> keys;
    Transform previous;
    for (size_t k = 0; k < worlds.size(); ++k) {
        Matrix4 world = worlds[k];
        if (bake.active) {
            // The vertices already carry the stretch, so its inverse is applied before the
            // placement. With a uniform scale of 20 in the first key and 40 in the second, the
            // vertices grow 20 times and the keys keep scales of 1 and 2.
            Matrix4 undo;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    undo.at(r, c) = float(bake.inverse[r][c]);
            world = undo * world;
        }
        // Keys after the first are given the one before them, so the order of the samples matters.
        const Transform t = storedTransform(world, k ? &previous : nullptr);
        const float* values = reinterpret_cast<const float*>(&t);
        // Reads the transform as 15 floats in a row; a change to the layout of Transform has to be
        // matched here.
        keys.insert(keys.end(), values, values + 15);
        previous = t;
    }
    SceneFileData::Object object;
    object.meshIndex = found->second.first;
    object.materialIndex = found->second.second;
    object.transformTrackIndex = addTrack(SceneFileData::Track::transforms(std::move(keys)));
    data.objects.push_back(object);
}

// One bake has to serve the whole animation, because the keys share the same vertices. The first
// key that is not degenerate decides; a later key outside the limits does not change the choice.
SceneConversion::Bake SceneConversion::chooseBake(const aiNode* node,
                                                  const std::vector<Matrix4>& worlds) {
    Bake bake;
    // The stretch of the first key that does not flatten the object.
    for (const Matrix4& world : worlds) {
        const PlacementParts parts = splitPlacement(world);
        if (parts.degenerate)
            continue;
        // The product of the three scales is the stretch's determinant. A uniform scale of 0.1
        // gives 0.001, below the minimum, and is baked; scales of 2, 3 and 4 along the local axes
        // give 24 and are not.
        const double det = parts.scale[0] * parts.scale[1] * parts.scale[2];
        double offAxis = 0;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                if (r != c)
                    offAxis = std::max(offAxis, std::fabs(parts.stretch[r][c]));
        const double largest = std::max({parts.scale[0], parts.scale[1], parts.scale[2]});
        // Measured against the largest scale, so the size of an object does not by itself make it
        // count as sheared.
        const bool shear = offAxis > kShearTolerance * largest;
        if (det >= kMinDeterminant && det <= kMaxDeterminant && !shear)
            return bake;
        // Without an inverse the keys could not undo the stretch, so nothing is baked.
        if (!inverse3(parts.stretch, bake.inverse))
            return bake;
        bake.active = true;
        std::copy(&parts.stretch[0][0], &parts.stretch[0][0] + 9, &bake.stretch[0][0]);
        return bake;
    }
    // Reached when no key was usable; a node without samples gets no warning.
    if (!worlds.empty())
        warn("node " + inQuotes(node->mName.C_Str()) +
             " is scaled to nothing in every key: it stays invisible");
    return bake;
}

// The scene mesh of a node's meshes, one sub-mesh per material, and the material entry its
// objects use (a multi-material when there are several).
std::pair<uint32_t, uint32_t> SceneConversion::convertMesh(const std::vector<unsigned>& meshList,
                                                           const Bake& bake) {
    SceneFileData::Mesh out;
    std::vector<unsigned> materialOrder;
    for (unsigned index : meshList) {
        const aiMesh* mesh = scene->mMeshes[index];
        // Sub-meshes follow the order in which materials first appear. Meshes with materials 7, 3,
        // 7 fill sub-meshes 0, 1, 0, and materialId is that position, not the scene's material
        // number.
        const auto slot =
            std::find(materialOrder.begin(), materialOrder.end(), mesh->mMaterialIndex);
        // Taken before the push_back, which would invalidate the iterator. For a new material it
        // equals the list's size, which is the index the new sub-mesh gets.
        const size_t sub = static_cast<size_t>(slot - materialOrder.begin());
        if (slot == materialOrder.end()) {
            materialOrder.push_back(mesh->mMaterialIndex);
            out.subMeshes.emplace_back();
            out.subMeshes.back().materialId = static_cast<uint32_t>(sub);
        }
        appendTriangles(mesh, bake, out.subMeshes[sub]);
    }
    uint32_t material;
    if (materialOrder.size() == 1) {
        material = materialEntry(materialOrder[0]);
    } else {
        std::vector<uint32_t> entries;
        for (unsigned m : materialOrder)
            entries.push_back(materialEntry(m));
        // The lookup respects order: the same materials in another order make another entry, since
        // materialId counts positions in this list.
        auto multi = multiMaterials.find(entries);
        if (multi == multiMaterials.end()) {
            SceneFileData::Material entry;
            entry.subEntries = entries;
            data.materials.push_back(entry);
            multi =
                multiMaterials.emplace(entries, static_cast<uint32_t>(data.materials.size() - 1))
                    .first;
        }
        material = multi->second;
    }
    data.meshes.push_back(std::move(out));
    return {static_cast<uint32_t>(data.meshes.size() - 1), material};
}

void SceneConversion::appendTriangles(const aiMesh* mesh, const Bake& bake,
                                      SceneFileData::SubMesh& sub) {
    // Several source meshes can share a sub-mesh, so their indices are shifted by the vertices
    // already there: after 100 vertices, index 5 becomes 105.
    const uint32_t base = static_cast<uint32_t>(sub.vertices.size());
    const aiVector3D* uvs = mesh->mTextureCoords[0];
    for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
        SceneFileData::Vertex v;
        aiVector3D p = mesh->mVertices[i];
        aiVector3D n = mesh->mNormals ? mesh->mNormals[i] : aiVector3D(0, 0, 1);
        // Missing tangents start as zero and are replaced by the fallback further down.
        aiVector3D t = mesh->mTangents ? mesh->mTangents[i] : aiVector3D();
        aiVector3D b = mesh->mBitangents ? mesh->mBitangents[i] : aiVector3D();
        if (bake.active) {
            // The stretch is symmetric: normals take its inverse (the inverse transpose).
            p = times(p, bake.stretch);
            n = times(n, bake.inverse);
            t = times(t, bake.stretch);
            b = times(b, bake.stretch);
        }
        v.position[0] = p.x;
        v.position[1] = p.y;
        v.position[2] = p.z;
        // Written as a negation so that a NaN length also gets the default normal.
        if (!(n.SquareLength() > 0))
            n = aiVector3D(0, 0, 1);
        n.Normalize();
        v.normal[0] = n.x;
        v.normal[1] = n.y;
        v.normal[2] = n.z;
        if (uvs) {
            // The source's v runs up the picture from its bottom row; the loader negates what is
            // stored, so v - 1 arrives as 1 - v: measured down from the top row.
            v.uv[0] = uvs[i].x;
            v.uv[1] = uvs[i].y - 1.0f;
        }
        // Removes the part of the tangent that lies along the normal, leaving the two at right
        // angles.
        t -= n * (n * t);
        if (!(t.SquareLength() > 1e-12f)) {
            // No texture space here: any direction across the normal will do.
            t = std::fabs(n.x) < 0.9f ? aiVector3D(1, 0, 0) : aiVector3D(0, 1, 0);
            t -= n * (n * t);
        }
        t.Normalize();
        float w = 1.0f;
        if (mesh->mBitangents) {
            const aiVector3D side = n ^ t;
            // The sign records whether the source's bitangent agrees with normal x tangent: it is
            // -1 where the texture is mirrored.
            w = side * b < 0 ? -1.0f : 1.0f;
        }
        v.tangent[0] = t.x;
        v.tangent[1] = t.y;
        v.tangent[2] = t.z;
        v.tangent[3] = w;
        sub.vertices.push_back(v);
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace& face = mesh->mFaces[f];
        // Points, lines and larger polygons are left out, although their vertices have been added
        // above.
        if (face.mNumIndices != 3)
            continue;
        // Counter-clockwise in the source, clockwise here.
        sub.indices.insert(sub.indices.end(), {base + face.mIndices[0], base + face.mIndices[2],
                                               base + face.mIndices[1]});
    }
}

// Stores a node as a named position and rotation taken at time 0. Neither its scale nor its
// animation is kept.
void SceneConversion::convertMarker(const aiNode* node) {
    SceneFileData::Marker marker;
    marker.name = uniqueObjectName(node->mName.C_Str(), "marker");
    const Transform t = storedTransform(worldAt(node, 0.0));
    marker.position[0] = t.position.x;
    marker.position[1] = t.position.y;
    marker.position[2] = t.position.z;
    marker.rotation[0] = t.rotation.x;
    marker.rotation[1] = t.rotation.y;
    marker.rotation[2] = t.rotation.z;
    marker.rotation[3] = t.rotation.w;
    if (const aiMetadata* meta = node->mMetaData) {
        for (unsigned i = 0; i < meta->mNumProperties; ++i) {
            const std::string name = meta->mKeys[i].C_Str();
            const aiMetadataEntry& entry = meta->mValues[i];
            std::string value;
            // The stored type decides how the untyped data pointer may be read, and each value is
            // turned into text.
            switch (entry.mType) {
            case AI_BOOL:
                value = *static_cast<bool*>(entry.mData) ? "true" : "false";
                break;
            case AI_INT32:
                value = std::to_string(*static_cast<int32_t*>(entry.mData));
                break;
            case AI_UINT64:
                value = std::to_string(*static_cast<uint64_t*>(entry.mData));
                break;
            case AI_FLOAT:
                value = formatFloat(*static_cast<float*>(entry.mData));
                break;
            case AI_DOUBLE:
                // Narrowed to float first, so digits beyond float precision are lost.
                value = formatFloat(static_cast<float>(*static_cast<double*>(entry.mData)));
                break;
            case AI_AISTRING:
                value = static_cast<aiString*>(entry.mData)->C_Str();
                break;
            default:
                // Goes on with the next property of the loop, so a type without a case here, such
                // as a vector, adds nothing to the marker.
                continue;
            }
            marker.properties.push_back({name, value});
        }
    }
    data.markers.push_back(std::move(marker));
}

} // namespace KAZ
