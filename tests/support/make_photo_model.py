#!/usr/bin/python3
"""Writes small stand-in ONNX models for the photo tools' tests and benchmark.

Usage: make_photo_model.py KIND OUT.onnx

Kinds:
  upscale           input [1, 3, h, w] (dynamic); output: nearest-neighbour enlargement by 4
  upscale-N         the same with a fixed input of N by N (N = 64, 48, 16 …)
  upscale-grey      dynamic input; output [1, 1, 4h, 4w], one channel only
  upscale-xN        dynamic input; nearest-neighbour enlargement by N (2, 8 …) instead of 4
  upscale-bench     dynamic input; three 3x3 convolutions of 32-64 channels, random weights, and a
                    x4 depth-to-space: the cost of a realistic upscaler
  depth             output [1, 518, 518]: the mean of the three input channels
  depth-constant    output [1, 518, 518] of zeros plus nothing of the input
  erase             inputs image [1,3,512,512] and mask [1,1,512,512]; output white (1.0) where the mask is 1
  erase-255         the same in 0-255 (the image times 255, white 255)
  sam-encoder       pixel_values -> image_embeddings [1,1,1,1] and image_positional_embeddings [1,1,1,1]
  sam-decoder       image_embeddings, image_positional_embeddings, input_points [1,1,n,2],
                    input_labels [1,1,n] -> iou_scores [1,1,3] (all 0.5) and pred_masks [1,1,3,256,256]:
                    plane 0 all -1, plane 1 all +1, plane 2 = x0 - 4j at column j (x0 the first point's
                    x in the 1024 frame), so the object is the half-plane left of the first point
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def fvi(name, shape, t=TensorProto.FLOAT):
    return helper.make_tensor_value_info(name, t, shape)


def save(nodes, inputs, outputs, inits, out):
    graph = helper.make_graph(nodes, "photo", inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8

    onnx.save(model, out)


def resize4(src, dst):
    return helper.make_node("Resize", [src, "", "scales"], [dst], mode="nearest",
                            coordinate_transformation_mode="asymmetric", nearest_mode="floor")


def build(kind, out):
    scales = const("scales", np.array([1, 1, 4, 4], dtype=np.float32))
    if kind.startswith("upscale"):
        rest = kind[len("upscale"):]
        if rest.startswith("-x") and rest[2:].isdigit():
            n = int(rest[2:])
            scales = const("scales", np.array([1, 1, n, n], dtype=np.float32))
            return save([resize4("input", "output")], [fvi("input", [1, 3, "h", "w"])], [fvi("output", None)], [scales], out)
        if rest.startswith("-") and rest[1:].isdigit():
            n = int(rest[1:])
            shape = [1, 3, n, n]
        else:
            shape = [1, 3, "h", "w"]
        if rest == "-grey":
            nodes = [resize4("input", "big"), helper.make_node("ReduceMean", ["big"], ["output"], axes=[1], keepdims=1)]
            return save(nodes, [fvi("input", shape)], [fvi("output", None)], [scales], out)
        if rest == "-bench":
            rng = np.random.default_rng(7)
            w1 = (rng.standard_normal((64, 3, 3, 3)) * 0.1).astype(np.float32)
            w2 = (rng.standard_normal((32, 64, 3, 3)) * 0.05).astype(np.float32)
            w3 = (rng.standard_normal((48, 32, 3, 3)) * 0.05).astype(np.float32)
            nodes = [helper.make_node("Conv", ["input", "w1"], ["c1"], pads=[1, 1, 1, 1]),
                     helper.make_node("Relu", ["c1"], ["r1"]),
                     helper.make_node("Conv", ["r1", "w2"], ["c2"], pads=[1, 1, 1, 1]),
                     helper.make_node("Relu", ["c2"], ["r2"]),
                     helper.make_node("Conv", ["r2", "w3"], ["c3"], pads=[1, 1, 1, 1]),
                     helper.make_node("DepthToSpace", ["c3"], ["output"], blocksize=4)]
            return save(nodes, [fvi("input", shape)], [fvi("output", None)],
                        [const("w1", w1), const("w2", w2), const("w3", w3)], out)
        return save([resize4("input", "output")], [fvi("input", shape)], [fvi("output", None)], [scales], out)
    if kind in ("depth", "depth-constant"):
        nodes = [helper.make_node("ReduceMean", ["pixel_values"], ["mean"], axes=[1], keepdims=0)]
        if kind == "depth-constant":
            nodes.append(helper.make_node("Mul", ["mean", "zero"], ["predicted_depth"]))
        else:
            nodes.append(helper.make_node("Identity", ["mean"], ["predicted_depth"]))
        return save(nodes, [fvi("pixel_values", [1, 3, 518, 518])], [fvi("predicted_depth", None)],
                    [const("zero", np.array(0, dtype=np.float32))], out)
    if kind in ("erase", "erase-255"):
        white = 255.0 if kind == "erase-255" else 1.0
        nodes = [helper.make_node("Mul", ["image", "range"], ["img"]),
                 helper.make_node("Sub", ["one", "mask"], ["keep"]),
                 helper.make_node("Mul", ["img", "keep"], ["kept"]),
                 helper.make_node("Mul", ["mask", "white"], ["painted"]),
                 helper.make_node("Add", ["kept", "painted"], ["output"])]
        return save(nodes, [fvi("image", [1, 3, 512, 512]), fvi("mask", [1, 1, 512, 512])], [fvi("output", None)],
                    [const("range", np.array(white, dtype=np.float32)), const("one", np.array(1, dtype=np.float32)),
                     const("white", np.array(white, dtype=np.float32))], out)
    if kind == "sam-encoder":
        nodes = [helper.make_node("ReduceMean", ["pixel_values"], ["image_embeddings"], keepdims=1),
                 helper.make_node("Add", ["image_embeddings", "one"], ["image_positional_embeddings"])]
        return save(nodes, [fvi("pixel_values", [1, 3, 1024, 1024])],
                    [fvi("image_embeddings", None), fvi("image_positional_embeddings", None)],
                    [const("one", np.array(1, dtype=np.float32))], out)
    if kind == "sam-decoder":
        cols = (np.arange(256, dtype=np.float32) * 4).reshape(1, 1, 1, 1, 256)
        inits = [const("cols", cols), const("neg", -np.ones((1, 1, 1, 256, 256), dtype=np.float32)),
                 const("pos", np.ones((1, 1, 1, 256, 256), dtype=np.float32)),
                 const("zeros", np.zeros((1, 1, 1, 256, 256), dtype=np.float32)),
                 const("scores", np.full((1, 1, 3), 0.5, dtype=np.float32)),
                 const("s0", np.array([0, 0, 0, 0], dtype=np.int64)), const("e0", np.array([1, 1, 1, 1], dtype=np.int64)),
                 const("ax", np.array([0, 1, 2, 3], dtype=np.int64))]
        nodes = [helper.make_node("Slice", ["input_points", "s0", "e0", "ax"], ["x0"]),  # [1,1,1,1]: first point's x
                 helper.make_node("Unsqueeze", ["x0", "axis4"], ["x0e"]),
                 helper.make_node("Sub", ["x0e", "cols"], ["line"]),  # [1,1,1,1,256]
                 helper.make_node("Add", ["line", "zeros"], ["half"]),  # [1,1,1,256,256]
                 helper.make_node("Concat", ["neg", "pos", "half"], ["pred_masks"], axis=2),
                 helper.make_node("Identity", ["scores"], ["iou_scores"])]
        inits.append(const("axis4", np.array([4], dtype=np.int64)))
        inputs = [fvi("image_embeddings", [1, 1, 1, 1]), fvi("image_positional_embeddings", [1, 1, 1, 1]),
                  fvi("input_points", [1, 1, "n", 2]), fvi("input_labels", [1, 1, "n"], TensorProto.INT64)]
        return save(nodes, inputs, [fvi("iou_scores", None), fvi("pred_masks", None)], inits, out)
    raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    build(sys.argv[1], sys.argv[2])
