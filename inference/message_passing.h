#pragma once

#include "patch_tree.h"
#include "vistrel/message_layout_error.h"

namespace vistrel {

// Lays out the message buffer (1100 floats per node, zeroed), hands out each node's unary,
// belief and inbox blocks in node order and fills the unary costs of the 100 labels. Throws
// MessageLayoutError when a node's blocks do not fit.
void AllocMessages(PatchTree& tree, float maxValue, float minValue, const float* unaryWeights);

// Sends one min-sum message from a sender to a receiver over the 100 labels (blocks of 100
// floats): out is the receiver's inbox block for the sender, in the sender's block for the
// receiver. Updates out and receiverBelief.
void PassMessage(float* out, float* receiverBelief, const float* in, const float* senderBelief,
                 const float* senderUnary, float weight);

// One upward and one downward pass over the tree, then the cheapest label per node. Writes
// refinedScores[i] for every region i of scale 0 and releases the tree.
void TreeInference(PatchTree& tree, float* refinedScores, float maxValue, float minValue,
                   const float* pairWeights, const float* unaryWeights);

}  // namespace vistrel
