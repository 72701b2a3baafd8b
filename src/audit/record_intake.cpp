#include "audit/record_intake.h"

#include <cerrno>
#include <cstring>

void batch_prepare(audit_reply_batch& batch)
{
    for (audit_reply_record& reply : batch.replies)
        std::memset(reply.message, 0, sizeof reply.message);
}

void audit_get_replies(audit_channel& channel, audit_reply_batch& batch, batch_wait wait)
{
    if (!channel.fd.valid()) {
        batch.results[0] = -EBADF;
        batch.count = 1;
        return;
    }
    batch.multicast = channel.multicast;
    // The receive call changes only the lengths and flags of a message
    // header: the headers are set up whole once (or again, should the batch
    // have been copied: they point into it), then only the sender's address
    // length is given back before each call.
    if (batch.messages[0].msg_hdr.msg_iov != &batch.buffers[0]) {
        for (int i = 0; i < AUDIT_BATCH_MAX; ++i) {
            batch.buffers[i] = {batch.replies[i].message, sizeof batch.replies[i].message};
            batch.messages[i] = {};
            batch.messages[i].msg_hdr.msg_iov = &batch.buffers[i];
            batch.messages[i].msg_hdr.msg_iovlen = 1;
            batch.messages[i].msg_hdr.msg_name = &batch.senders[i];
        }
    }
    for (mmsghdr& message : batch.messages)
        message.msg_hdr.msg_namelen = sizeof(sockaddr_nl);
    // Blocks for the first message only, if at all.
    const int flags = wait == batch_wait::for_one ? MSG_WAITFORONE : MSG_DONTWAIT;
    int received;
    do {
        received = channel.calls->recvmmsg(channel.fd.get(), batch.messages, AUDIT_BATCH_MAX,
                                           flags, nullptr);
    } while (received < 0 && errno == EINTR);
    if (received <= 0) {
        batch.results[0] = received < 0 ? -errno : 0;
        batch.count = 1;
        return;
    }
    batch.count = received;
    for (int i = 0; i < received; ++i)
        batch.results[i] = audit_take_reply(batch.replies[i], batch.messages[i].msg_len,
                                            batch.senders[i], batch.messages[i].msg_hdr.msg_namelen);
}

int batch_record(audit_reply_batch& batch, int index, audit_record& record)
{
    int result = batch.results[index];
    if (result < 0)
        return result;
    audit_reply_record& reply = batch.replies[index];
    if (result == 0)
        return 0;
    // audit_take_reply() made sure that a length field counting the header
    // holds it whole.
    std::size_t text_length = batch.multicast ? reply.len - NLMSG_HDRLEN : reply.len;
    if (text_length >= AUDIT_DATA_MAX)
        return 0;
    std::size_t data_received = reply.received - NLMSG_HDRLEN;
    std::size_t end = text_length < data_received ? text_length : data_received;
    char* text = reinterpret_cast<char*>(reply.message + NLMSG_HDRLEN);
    text[end] = '\0';
    record.type = reply.type;
    record.text = std::string_view(text, std::strlen(text));
    return 1;
}
