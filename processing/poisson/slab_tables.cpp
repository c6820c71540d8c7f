/*
 * Prepares slab tables for reuse, taking the required sizes from their index tables, which must
 * therefore be filled before reset is called. Arrays are replaced when a count exceeds the
 * capacity and otherwise kept, so a table settles at the largest size it has met. After that the
 * flag arrays are zeroed, while values, keys and segments keep old or uninitialised contents.
 */
#include "processing/poisson/slab_tables.h"

#include <cstring>
#include <new>

#include "processing/poisson/allocation.h"

namespace poisson6 {

namespace {

// count uninitialised elements (none for count 0); BadAllocation when the heap is exhausted.
template <class T>
std::unique_ptr<T[]> newBlock(std::size_t count) {
    if (count == 0) {
        return nullptr;
    }
    checkedByteSize<T>(count);
    // The nothrow form returns null on failure, so callers see BadAllocation and not
    // std::bad_alloc.
    T* block = new (std::nothrow) T[count];
    if (block == nullptr) {
        throw BadAllocation();
    }
    return std::unique_ptr<T[]>(block);
}

void clearFlags(const std::unique_ptr<unsigned char[]>& flags, int count) {
    // With count 0 the array may never have been allocated, and memset must not be given a null
    // pointer even for zero bytes.
    if (count > 0) {
        std::memset(flags.get(), 0, static_cast<std::size_t>(count));
    }
}

// Grows the edge and face arrays shared by both kinds of table.
template <class Table>
void growEdgesAndFaces(Table& table, int edgeCount, int faceCount) {
    // After 100 edges, a slab with 60 keeps the arrays and one with 150 replaces them.
    if (edgeCount > table.edgeCapacity) {
        table.edgeCapacity = edgeCount;
        // Old blocks are freed before new ones are requested, so both never occupy memory
        // together; nothing is copied over.
        table.edgeRootKey.reset();
        table.edgeDone.reset();
        table.edgeRootKey = newBlock<std::uint64_t>(static_cast<std::size_t>(edgeCount));
        table.edgeDone = newBlock<unsigned char>(static_cast<std::size_t>(edgeCount));
    }
    if (faceCount > table.faceCapacity) {
        table.faceCapacity = faceCount;
        table.faceSegments.reset();
        table.faceDone.reset();
        table.faceSegments = newBlock<FaceSegments>(static_cast<std::size_t>(faceCount));
        table.faceDone = newBlock<unsigned char>(static_cast<std::size_t>(faceCount));
    }
}

}  // namespace

void SliceTable::reset(bool withGradients) {
    segmentsByFace.clear();
    rootsByKey.clear();
    rootTwin.clear();
    const SliceIndexTable& index = indexTables;
    if (index.tableNodeCount > nodeCapacity) {
        nodeCapacity = index.tableNodeCount;
        squareIndex.reset();
        squareIndex = newBlock<unsigned char>(static_cast<std::size_t>(index.tableNodeCount));
    }
    if (index.cornerCount > cornerCapacity) {
        cornerCapacity = index.cornerCount;
        cornerValue.reset();
        cornerGradient.reset();
        cornerDone.reset();
        cornerValue = newBlock<float>(static_cast<std::size_t>(index.cornerCount));
        if (withGradients) {
            // Three floats per corner; the cast comes before the product, so it is computed in
            // size_t and not in int.
            cornerGradient = newBlock<float>(3 * static_cast<std::size_t>(index.cornerCount));
        }
        cornerDone = newBlock<unsigned char>(static_cast<std::size_t>(index.cornerCount));
    }
    growEdgesAndFaces(*this, index.edgeCount, index.faceCount);
    // Clearing must follow the growth, since new blocks are uninitialised. It covers the current
    // counts, not the whole capacity.
    clearFlags(cornerDone, index.cornerCount);
    clearFlags(edgeDone, index.edgeCount);
    clearFlags(faceDone, index.faceCount);
}

void CrossSlabTable::reset() {
    segmentsByFace.clear();
    rootsByKey.clear();
    rootTwin.clear();
    growEdgesAndFaces(*this, indexTables.edgeCount, indexTables.faceCount);
    clearFlags(edgeDone, indexTables.edgeCount);
    clearFlags(faceDone, indexTables.faceCount);
}

}  // namespace poisson6
