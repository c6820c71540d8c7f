// Assimp's import of a model file into the FBX-layout scene, in this process or in a child process
// with bounds. Assimp parses files from anywhere and, on damaged ones, can crash (deeply nested
// COLLADA nodes overflow its stack; an empty UV array is read past its end) or run on with
// growing memory (a non-digit in a COLLADA <p> list) until the process dies; the program runs it
// in the child, where such a file becomes a refusal.
#pragma once

#include <cstdint>
#include <string>

#include "formats/mesh/fbx_import_scene.h"

namespace fbx_import {

// Bounds of the child process that runs Assimp.
struct ReaderLimits {
    // Address space the child may add to what it shares with the program at the fork.
    uint64_t memoryBytes = 0;
    // CPU and wall-clock time of the whole import, in seconds.
    uint32_t seconds = 0;
};

// The bounds for a file of fileBytes follow the file, far above what a real model needs, so that a
// small damaged file is refused in seconds whatever the machine: memory kReaderMemoryFloor plus
// kReaderMemoryPerFileByte times the file (Assimp holds a well-formed COLLADA, FBX, 3DS or DXF
// file in 3 to 12 times its size, a small one in a few tens of MiB), but never more than three
// quarters of physical memory or 2 GiB, whichever is larger (past that share the machine would
// page the rest of the program out); time kReaderSecondsFloor plus one second per MiB of file
// (Assimp reads a well-formed file at tens of MB/s, so a file still unread at 1 MiB/s has gone
// wrong).
constexpr uint64_t kReaderMemoryFloor = uint64_t(512) << 20;
constexpr uint64_t kReaderMemoryPerFileByte = 64;
constexpr uint32_t kReaderSecondsFloor = 30;
ReaderLimits defaultReaderLimits(uint64_t fileBytes);

// Assimp's import of path into scene, in this process: nodes depth first with their global
// transforms (3DS scenes with the inch as 2.54 and the axes as Assimp turns them, DXF roots kept
// unturned), each mesh node's Assimp meshes as one mesh of welded control points. from3ds tells
// a 3DS file. False with Assimp's message in error when it cannot read the file. For tests and
// benchmarks that compare against the child, and for the child itself.
bool importSceneInProcess(const std::string& path, Scene& scene, bool& from3ds, std::string& error);

// As importSceneInProcess, run in a child process: fork; the child resets the crash signals to
// their default, binds its address space (RLIMIT_AS: the program's size at the fork plus
// memoryBytes, so a large project does not count), its CPU time and its wall-clock time
// (RLIMIT_CPU, alarm), imports, and sends the scene over a pipe (fbx_import::encodeSceneReply);
// the parent reads it by a deadline of the time bound plus a second, kills the child past it,
// reaps it and decodes the reply with every count checked against its bytes. Only the forking
// thread exists in the child: it touches no Qt or OpenMP state, and leaves through _exit.
//
// False with error set when Assimp refuses the file (its message) or the child is refused:
// "can't import model: <reason> (<path>)", the reason one of "the model reader ran out of memory
// (over <n> MiB)", "the model reader took longer than <n> s", "the model reader crashed (signal
// <n>: <name>)", "the model reader crashed (exit status <n>)", "the model reader sent a damaged
// reply" or "the model reader could not be started". scene and from3ds are set on success only.
bool importSceneInChild(const std::string& path, const ReaderLimits& limits, Scene& scene, bool& from3ds,
                        std::string& error);

}  // namespace fbx_import
