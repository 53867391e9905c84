#!/usr/bin/python3
"""Writes a tiny ONNX keypoint network whose output is fixed: the detections given in a JSON file.

    make_keypoint_onnx.py DETECTIONS.json OUT.onnx

DETECTIONS.json: {"classes": K, "detections": [[cx, cy, w, h, class, score], ...]} with boxes in
the pixels of the network's 640 x 640 input. The network takes the input blob 1 x 3 x 640 x 640
("images"), averages it away and adds the fixed detections: its output is 1 x (4 + K) x N, one
detection per column, rows 0-3 the box and row 4 + k the score of class k (0 elsewhere). It runs
the real ONNX import, blob, forward pass and decoding of the library without a trained network.

Needs Debian's python3-onnx (for /usr/bin/python3).
"""
import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def build(classes, detections):
    rows = 4 + classes
    n = max(1, len(detections))
    table = np.zeros((rows, n), dtype=np.float32)
    for i, (cx, cy, w, h, cls, score) in enumerate(detections):
        table[0:4, i] = [cx, cy, w, h]
        table[4 + int(cls), i] = score
    weights = np.zeros((rows * n, 3), dtype=np.float32)
    nodes = [
        helper.make_node("GlobalAveragePool", ["images"], ["pooled"]),
        helper.make_node("Flatten", ["pooled"], ["flat"], axis=1),
        helper.make_node("Gemm", ["flat", "weights", "table"], ["columns"], transB=1),
        helper.make_node("Reshape", ["columns", "shape"], ["output"]),
    ]
    graph = helper.make_graph(
        nodes,
        "fixed_keypoints",
        [helper.make_tensor_value_info("images", TensorProto.FLOAT, [1, 3, 640, 640])],
        [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, rows, n])],
        initializer=[
            numpy_helper.from_array(weights, "weights"),
            numpy_helper.from_array(table.reshape(-1), "table"),
            numpy_helper.from_array(np.array([1, rows, n], dtype=np.int64), "shape"),
        ],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)],
                              producer_name="make_keypoint_onnx")
    model.ir_version = 6
    onnx.checker.check_model(model)
    return model


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        spec = json.load(f)
    onnx.save(build(int(spec["classes"]), spec["detections"]), argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
