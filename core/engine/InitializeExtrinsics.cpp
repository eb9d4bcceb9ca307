// The extrinsic half of the initialisation: two small graphs (targets linked
// by common images; cameras linked to the poses they saw), repeated links
// merged by a component-wise median, each walked along a Prim spanning tree
// from its reference vertex.
#include <algorithm>
#include <string>

#include "engine/Initialization.h"
#include "model/Geometry.h"
#include "model/Numerics.h"

namespace libQuorvel {
namespace {

// Takes the median of each of the six numbers separately, so one bad observation does not pull the
// result: rx values 0.1, 0.2 and 0.9 give 0.2. The result may mix components of different
// observations.
RotoTranslation componentMedian(const std::vector<RotoTranslation>& transforms) {
  std::vector<double> values(transforms.size());
  const auto medianOf = [&](auto component) {
    // The buffer is refilled from the transforms for each component, so nothing carries over from
    // the median before it.
    std::transform(transforms.begin(), transforms.end(), values.begin(), component);
    return median(values);
  };
  RotoTranslation m;
  m.rotation.rx = medianOf([](const RotoTranslation& t) { return t.rotation.rx; });
  m.rotation.ry = medianOf([](const RotoTranslation& t) { return t.rotation.ry; });
  m.rotation.rz = medianOf([](const RotoTranslation& t) { return t.rotation.rz; });
  m.translation.x = medianOf([](const RotoTranslation& t) { return t.translation.x; });
  m.translation.y = medianOf([](const RotoTranslation& t) { return t.translation.y; });
  m.translation.z = medianOf([](const RotoTranslation& t) { return t.translation.z; });
  return m;
}

// An edge maps the second vertex's frame into the first vertex's frame.
struct Edge {
  int first = 0;
  int second = 0;
  RotoTranslation transform;
  int weight = 1;
};

// Links can be walked both ways although each transform has a direction, so whoever follows an
// edge from its second vertex must invert the transform. Edges are referred to by their index in
// storage_, in the edge list as well as in the per-vertex lists. Callers add all links first, then
// merge, then ask for the tree.
class Graph {
 public:
  explicit Graph(int vertexCount) : incident_(static_cast<std::size_t>(vertexCount)) {}

  int vertexCount() const { return static_cast<int>(incident_.size()); }
  const Edge& edge(int e) const { return storage_[e]; }

  void addEdge(int first, int second, const RotoTranslation& transform) {
    // Parallel links between the same two vertices are accepted here and stay separate until
    // mergeRepeatedLinks.
    const int e = static_cast<int>(storage_.size());
    storage_.push_back({first, second, transform, 1});
    edges_.push_back(e);
    incident_[first].push_back(e);
    incident_[second].push_back(e);
  }

  // One edge per linked pair, in the order of first appearance, carrying the
  // component-wise median of all its observations seen from its first vertex.
  void mergeRepeatedLinks() {
    // The edge list shrinks while this loop runs, but just entries after i are removed, so i stays
    // valid. The reference to the current edge stays valid too, because storage_ itself is not
    // resized.
    for (std::size_t i = 0; i < edges_.size(); ++i) {
      Edge& current = storage_[edges_[i]];
      std::vector<RotoTranslation> observed{current.transform};
      std::vector<int> repeated;
      for (std::size_t j = i + 1; j < edges_.size(); ++j) {
        const Edge& later = storage_[edges_[j]];
        if (later.first == current.first && later.second == current.second) {
          observed.push_back(later.transform);
        } else if (later.first == current.second && later.second == current.first) {
          // A link recorded the other way round is inverted first, so that all observations
          // entering the median describe the same mapping.
          observed.push_back(inverse(later.transform));
        } else {
          continue;
        }
        repeated.push_back(edges_[j]);
      }
      // Removal waits until the inner loop is done, since erasing from edges_ inside it would
      // shift the entries being scanned.
      for (const int e : repeated) removeEdge(e);
      if (observed.size() > 1) current.transform = componentMedian(observed);
    }
  }

  // Vertices reachable from start, edges followed both ways.
  int reachableCount(int start) const {
    if (start < 0 || start >= vertexCount()) return 0;
    std::vector<bool> seen(incident_.size(), false);
    std::vector<int> stack{start};
    // Vertices are marked when pushed, not when popped, so a vertex reached over several edges is
    // stacked and counted once.
    seen[start] = true;
    int count = 0;
    while (!stack.empty()) {
      const int v = stack.back();
      stack.pop_back();
      ++count;
      for (const int e : incident_[v]) {
        const int w = other(storage_[e], v);
        if (!seen[w]) {
          seen[w] = true;
          stack.push_back(w);
        }
      }
    }
    return count;
  }

  // Prim's tree from start as edge indices in acceptance order. Every weight
  // is 1, so the heap's order alone picks among the frontier edges.
  std::vector<int> spanningTree(int start) const {
    std::vector<int> tree;
    if (start < 0 || start >= vertexCount()) return tree;
    std::vector<bool> visited(incident_.size(), false);
    EdgeHeap heap(storage_);
    visited[start] = true;
    for (const int e : incident_[start]) heap.push(e);
    // A tree over n vertices has n - 1 edges. In a disconnected graph the heap runs empty first
    // and a shorter tree is returned.
    const auto wanted = static_cast<std::size_t>(vertexCount() - 1);
    while (vertexCount() > 1 && tree.size() < wanted && !heap.empty()) {
      const int e = heap.pop();
      const Edge& edge = storage_[e];
      // An edge is pushed from each end as that end is visited, so it can turn up again after both
      // ends are in the tree. Accepting it then would close a cycle.
      if (visited[edge.first] == visited[edge.second]) continue;
      const int fresh = visited[edge.first] ? edge.second : edge.first;
      visited[fresh] = true;
      // Acceptance order matters to the callers: each edge joins one new vertex to those already
      // reached, so its known end has been placed before the edge is walked.
      tree.push_back(e);
      for (const int next : incident_[fresh]) heap.push(next);
    }
    return tree;
  }

 private:
  static int other(const Edge& edge, int v) { return edge.first == v ? edge.second : edge.first; }

  // Takes the edge out of the graph's lists but leaves its entry in storage_, so the indices of
  // the other edges do not move.
  void removeEdge(int e) {
    const auto drop = [e](std::vector<int>& list) {
      list.erase(std::remove(list.begin(), list.end(), e), list.end());
    };
    drop(edges_);
    drop(incident_[storage_[e].first]);
    drop(incident_[storage_[e].second]);
  }

  // Binary min-heap of edges by weight. Pushes move up only past strictly
  // heavier parents; a pop moves the hole down along the lighter child (the
  // right one on a tie) and fills it with the last element.
  class EdgeHeap {
   public:
    explicit EdgeHeap(const std::vector<Edge>& edges) : edges_(edges) {}
    bool empty() const { return items_.empty(); }
    void push(int e) {
      items_.push_back(e);
      siftUp(items_.size() - 1);
    }
    int pop() {
      const int top = items_.front();
      const int last = items_.back();
      items_.pop_back();
      const std::size_t size = items_.size();
      // The single element was both front and back, so there is no hole left to fill.
      if (size == 0) return top;
      std::size_t hole = 0;
      for (;;) {
        const std::size_t right = 2 * hole + 2;
        // Both children exist. The lighter one moves up and the hole goes down to its place.
        if (right < size) {
          const std::size_t child = weight(right) <= weight(right - 1) ? right : right - 1;
          items_[hole] = items_[child];
          hole = child;
        } else {
          // At most a left child remains. With size 2 and the hole at 0, right is 2, so element 1
          // moves up and the hole ends at 1.
          if (right - 1 < size) {
            items_[hole] = items_[right - 1];
            hole = right - 1;
          }
          break;
        }
      }
      items_[hole] = last;
      // The last element comes from another branch and may be lighter than the parent of the hole,
      // so it has to be moved up to restore the heap order.
      siftUp(hole);
      return top;
    }

   private:
    int weight(std::size_t i) const { return edges_[items_[i]].weight; }
    void siftUp(std::size_t i) {
      const int item = items_[i];
      const int w = edges_[item].weight;
      while (i > 0) {
        const std::size_t parent = (i - 1) / 2;
        if (!(weight(parent) > w)) break;
        items_[i] = items_[parent];
        i = parent;
      }
      items_[i] = item;
    }
    // Refers to the graph's own edges, so a heap must not outlive the graph; spanningTree keeps it
    // local.
    const std::vector<Edge>& edges_;
    std::vector<int> items_;
  };

  std::vector<Edge> storage_;               // every edge ever made; indices stay valid
  std::vector<int> edges_;                  // the graph's edges in creation order
  std::vector<std::vector<int>> incident_;  // per vertex, in attachment order
};

RotoTranslation viewTransform(const TargetView& view) { return {view.rotation, view.translation}; }

InitializationResult failure(const std::string& status) { return {false, status}; }

// The indices are checked for a negative value before the cast, which would otherwise turn -1 into
// a huge unsigned number.
bool namesExisting(const Calibration& calibration, const TargetView& view) {
  const auto within = [](int id, std::size_t count) {
    return id >= 0 && static_cast<std::size_t>(id) < count;
  };
  return within(view.cameraId, calibration.cameras.size()) &&
         within(view.targetId, calibration.targets.size()) &&
         within(view.poseId, calibration.poses.size());
}

// Links each pair of targets seen in the same image, merges the links, and chains transforms
// outward from target 0. Target transforms are overwritten as the walk proceeds.
InitializationResult placeTargets(Calibration& calibration, const std::vector<TargetView>& views) {
  std::vector<Target>& targets = calibration.targets;
  Graph graph(static_cast<int>(targets.size()));
  for (std::size_t i = 0; i < views.size(); ++i) {
    for (std::size_t j = i + 1; j < views.size(); ++j) {
      const TargetView& a = views[i];
      const TargetView& b = views[j];
      // Two views share an image when both camera and pose agree. Views of the same target are
      // skipped because they would link a vertex to itself.
      if (a.cameraId != b.cameraId || a.poseId != b.poseId || a.targetId == b.targetId) continue;
      // b takes target b into the camera and the inverse of a goes on into target a, so the camera
      // cancels. Without rotation, a at x = 1 and b at x = 3 give an offset of 2.
      graph.addEdge(a.targetId, b.targetId, compose(inverse(viewTransform(a)), viewTransform(b)));
    }
  }
  // A single target passes without any link, since it is reachable from itself. The tree is then
  // empty and nothing is written.
  if (graph.reachableCount(0) != graph.vertexCount()) {
    return failure(
        "Targets graph is disconnected. All targets need to be linked through common images.");
  }
  graph.mergeRepeatedLinks();
  std::vector<bool> known(targets.size(), false);
  // Target 0 keeps the transform it came with, and the others are expressed through it.
  known[0] = true;
  const char* unchained = "One or more targets can not be chained.";
  for (const int e : graph.spanningTree(0)) {
    const Edge& edge = graph.edge(e);
    if (known[edge.first]) {
      targets[edge.second].transform = compose(targets[edge.first].transform, edge.transform);
      known[edge.second] = true;
    } else if (known[edge.second]) {
      // The edge is walked from its second vertex to its first, so its transform is inverted.
      targets[edge.first].transform =
          compose(targets[edge.second].transform, inverse(edge.transform));
      known[edge.first] = true;
    } else {
      return failure(unchained);
    }
  }
  if (std::find(known.begin(), known.end(), false) != known.end()) return failure(unchained);
  return {true, ""};
}

// Reads the target transforms, so placeTargets must have succeeded before. Cameras and observed
// poses form one graph in which each view contributes a link from its camera to its pose.
InitializationResult placePosesAndCameras(Calibration& calibration,
                                          const std::vector<TargetView>& views) {
  const int cameraCount = static_cast<int>(calibration.cameras.size());
  // Vertices: the cameras, then every observed pose in increasing index.
  std::vector<int> poseVertex(calibration.poses.size(), -1);
  // The 0 is just a mark for an observed pose; the next loop replaces it with the vertex number.
  // Poses without views stay at -1 and get no vertex, so they neither break the connectivity test
  // nor have their transform changed.
  for (const TargetView& view : views) poseVertex[view.poseId] = 0;
  std::vector<int> vertexPose;
  for (std::size_t p = 0; p < poseVertex.size(); ++p) {
    if (poseVertex[p] < 0) continue;
    // Pose vertices follow the camera vertices: with 2 cameras and observed poses 1 and 4, those
    // poses become vertices 2 and 3, and vertexPose maps them back.
    poseVertex[p] = cameraCount + static_cast<int>(vertexPose.size());
    vertexPose.push_back(static_cast<int>(p));
  }
  Graph graph(cameraCount + static_cast<int>(vertexPose.size()));
  for (const TargetView& view : views) {
    const RotoTranslation& target = calibration.targets[view.targetId].transform;
    // The inverse target transform leads into the target's own frame and the view from there into
    // the camera, so the target cancels. Several targets in one image therefore give repeated
    // links for the same camera and pose, which are merged below.
    graph.addEdge(view.cameraId, poseVertex[view.poseId],
                  compose(viewTransform(view), inverse(target)));
  }
  graph.mergeRepeatedLinks();
  // A camera without any view is an isolated vertex and fails here, unlike an unobserved pose.
  if (graph.reachableCount(0) != graph.vertexCount()) {
    return failure(
        "Camera/pose graph is disconnected. All poses and cameras need to be linked through "
        "common images.");
  }
  std::vector<bool> known(static_cast<std::size_t>(graph.vertexCount()), false);
  known[0] = true;
  for (const int e : graph.spanningTree(0)) {
    const Edge& edge = graph.edge(e);
    // Links are added with the camera first and the pose second, and merging keeps that order, so
    // the ends need no test. Subtracting cameraCount below relies on it.
    const int camera = edge.first;
    const int poseVertexIndex = edge.second;
    RotoTranslation& cameraTransform = calibration.cameras[camera].transform;
    RotoTranslation& pose = calibration.poses[vertexPose[poseVertexIndex - cameraCount]].transform;
    if (known[camera]) {
      // An edge equals the camera transform composed with the pose. Taking out the known factor
      // gives the other one: the pose here, the camera in the branch below.
      pose = compose(inverse(cameraTransform), edge.transform);
      known[poseVertexIndex] = true;
    } else if (known[poseVertexIndex]) {
      cameraTransform = compose(edge.transform, inverse(pose));
      known[camera] = true;
    }
  }
  // Covers just the camera vertices, which come first in the list.
  if (std::find(known.begin(), known.begin() + cameraCount, false) != known.begin() + cameraCount) {
    return failure("One or more cameras can not be linked.");
  }
  return {true, ""};
}

}  // namespace

InitializationResult initializeExtrinsics(Calibration& calibration,
                                          const std::vector<TargetView>& views) {
  // Cleared before the first check, so every failing return leaves the calibration marked as not
  // initialised.
  calibration.isInitialized = false;
  if (calibration.cameras.empty()) return failure("At least one camera must be present.");
  if (calibration.targets.empty()) return failure("At least one target must be present.");
  // All views are checked before either stage starts, because both use the ids directly as
  // indices.
  for (const TargetView& view : views) {
    if (!namesExisting(calibration, view)) {
      return failure("A target view names a camera, pose or target that does not exist.");
    }
  }
  const InitializationResult targets = placeTargets(calibration, views);
  if (!targets.success) return targets;
  // If this stage fails, the target transforms written by the first stage remain.
  const InitializationResult cameras = placePosesAndCameras(calibration, views);
  if (!cameras.success) return cameras;
  calibration.isInitialized = true;
  return {true, "Successful."};
}

}  // namespace libQuorvel
