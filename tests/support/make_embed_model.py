#!/usr/bin/python3
"""Writes a tiny ONNX embedding model for the tests and the benchmark.

Usage: make_embed_model.py KIND OUT.onnx [VOCAB]

Kinds (width 4 unless said; the table row of token t is E[t][j] = ((t * 7 + j * 3) % 11) - 5):
  masked-sum   inputs input_ids, attention_mask, token_type_ids; output [1, 4]: the sum of the
               rows of the tokens whose mask is 1
  wide-W       masked-sum of width W (a very wide vector, for indexes of a large size)
  first-token  the same inputs; output [1, n, 4]: each token's row, plus token_type_ids
  no-type      inputs input_ids and attention_mask only; output [1, n, 4]
  empty        output [1, 0, 4]
  float16      output [1, n, 4] as 16-bit floats
  minilm       random weights shaped like a small sentence encoder (6 layers, width 384, feed-forward
               1536, 12 heads); output [1, n, 384]
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def table(vocab, width):
    t = np.arange(vocab).reshape(-1, 1)
    j = np.arange(width).reshape(1, -1)
    return (((t * 7 + j * 3) % 11) - 5).astype(np.float32)


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


def ids_input(name):
    return helper.make_tensor_value_info(name, TensorProto.INT64, [1, "n"])


def small(kind, vocab):
    width = 4
    if kind.startswith("wide-"):
        kind, width = "masked-sum", int(kind[5:])
    inits = [const("E", table(vocab, width)), const("axis1", np.array([1], dtype=np.int64)),
             const("axis2", np.array([2], dtype=np.int64)), const("zero", np.array([0], dtype=np.int64))]
    nodes = [helper.make_node("Gather", ["E", "input_ids"], ["rows"])]
    inputs = [ids_input("input_ids"), ids_input("attention_mask")]
    out_type, out_shape = TensorProto.FLOAT, [1, "n", width]
    if kind != "no-type":
        inputs.append(ids_input("token_type_ids"))
    if kind == "masked-sum":
        nodes += [helper.make_node("Cast", ["attention_mask"], ["maskf"], to=TensorProto.FLOAT),
                  helper.make_node("Unsqueeze", ["maskf", "axis2"], ["mask3"]),
                  helper.make_node("Mul", ["rows", "mask3"], ["masked"]),
                  helper.make_node("ReduceSum", ["masked", "axis1"], ["out"], keepdims=0)]
        out_shape = [1, width]
    elif kind == "first-token":
        nodes += [helper.make_node("Cast", ["token_type_ids"], ["typef"], to=TensorProto.FLOAT),
                  helper.make_node("Unsqueeze", ["typef", "axis2"], ["type3"]),
                  helper.make_node("Add", ["rows", "type3"], ["out"])]
    elif kind == "no-type":
        nodes += [helper.make_node("Identity", ["rows"], ["out"])]
    elif kind == "empty":
        nodes += [helper.make_node("Slice", ["rows", "zero", "zero", "axis1"], ["out"])]
        out_shape = [1, 0, width]
    elif kind == "float16":
        nodes += [helper.make_node("Cast", ["rows"], ["out"], to=TensorProto.FLOAT16)]
        out_type = TensorProto.FLOAT16
    else:
        raise SystemExit("unknown kind " + kind)
    output = helper.make_tensor_value_info("out", out_type, out_shape)
    return helper.make_graph(nodes, kind if width == 4 else f"wide-{width}", inputs, [output], inits)


def minilm(vocab):
    rng = np.random.default_rng(7)
    width, ff, heads, layers = 384, 1536, 12, 6
    head = width // heads
    inits, nodes = [], []

    def w(name, *shape):
        inits.append(const(name, (rng.standard_normal(shape) * 0.05).astype(np.float32)))
        return name

    def c(name, value):
        inits.append(const(name, np.asarray(value)))
        return name

    def layer_norm(x, p):
        g = c(p + "g", np.ones(width, np.float32))
        b = c(p + "b", np.zeros(width, np.float32))
        nodes.append(helper.make_node("LayerNormalization", [x, g, b], [p + "out"], axis=-1, epsilon=1e-12))
        return p + "out"

    def linear(x, p, n_in, n_out):
        nodes.append(helper.make_node("MatMul", [x, w(p + "w", n_in, n_out)], [p + "mm"]))
        nodes.append(helper.make_node("Add", [p + "mm", w(p + "b", n_out)], [p + "out"]))
        return p + "out"

    nodes.append(helper.make_node("Gather", [w("word", vocab, width), "input_ids"], ["we"]))
    nodes.append(helper.make_node("Gather", [w("type", 2, width), "token_type_ids"], ["te"]))
    nodes.append(helper.make_node("Add", ["we", "te"], ["emb"]))
    x = layer_norm("emb", "ln0")
    c("ax12", np.array([1, 2], np.int64))
    nodes.append(helper.make_node("Cast", ["attention_mask"], ["maskf"], to=TensorProto.FLOAT))
    nodes.append(helper.make_node("Unsqueeze", ["maskf", "ax12"], ["mask4"]))
    c("one", np.float32(1.0))
    c("neg", np.float32(-10000.0))
    nodes.append(helper.make_node("Sub", ["one", "mask4"], ["inv"]))
    nodes.append(helper.make_node("Mul", ["inv", "neg"], ["bias"]))
    c("split_shape", np.array([1, -1, heads, head], np.int64))
    c("merge_shape", np.array([1, -1, width], np.int64))
    c("scale", np.float32(1.0 / np.sqrt(head)))
    for i in range(layers):
        p = f"l{i}_"
        qkv = []
        for part in "qkv":
            y = linear(x, p + part, width, width)
            nodes.append(helper.make_node("Reshape", [y, "split_shape"], [p + part + "r"]))
            perm = [0, 2, 3, 1] if part == "k" else [0, 2, 1, 3]
            nodes.append(helper.make_node("Transpose", [p + part + "r"], [p + part + "t"], perm=perm))
            qkv.append(p + part + "t")
        nodes.append(helper.make_node("MatMul", [qkv[0], qkv[1]], [p + "s"]))
        nodes.append(helper.make_node("Mul", [p + "s", "scale"], [p + "ss"]))
        nodes.append(helper.make_node("Add", [p + "ss", "bias"], [p + "sb"]))
        nodes.append(helper.make_node("Softmax", [p + "sb"], [p + "a"], axis=-1))
        nodes.append(helper.make_node("MatMul", [p + "a", qkv[2]], [p + "ctx"]))
        nodes.append(helper.make_node("Transpose", [p + "ctx"], [p + "ctxt"], perm=[0, 2, 1, 3]))
        nodes.append(helper.make_node("Reshape", [p + "ctxt", "merge_shape"], [p + "ctxm"]))
        attn = linear(p + "ctxm", p + "o", width, width)
        nodes.append(helper.make_node("Add", [x, attn], [p + "res1"]))
        x = layer_norm(p + "res1", p + "ln1")
        h = linear(x, p + "f1", width, ff)
        nodes.append(helper.make_node("Relu", [h], [p + "act"]))
        h2 = linear(p + "act", p + "f2", ff, width)
        nodes.append(helper.make_node("Add", [x, h2], [p + "res2"]))
        x = layer_norm(p + "res2", p + "ln2")
    nodes.append(helper.make_node("Identity", [x], ["last_hidden_state"]))
    inputs = [ids_input("input_ids"), ids_input("attention_mask"), ids_input("token_type_ids")]
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, "n", width])
    return helper.make_graph(nodes, "minilm", inputs, [output], inits)


def main():
    kind, out = sys.argv[1], sys.argv[2]
    vocab = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    graph = minilm(vocab) if kind == "minilm" else small(kind, vocab)
    used = {name for node in graph.node for name in node.input}
    kept = [init for init in graph.initializer if init.name in used]
    del graph.initializer[:]
    graph.initializer.extend(kept)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, out)


if __name__ == "__main__":
    main()
