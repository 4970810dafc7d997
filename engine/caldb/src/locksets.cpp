// The lock-set table: one constant list per slot, the same for every session.
// The lists name record types and sets of the node schema in request order.
#include "locksets.h"

#include <array>

#include "base/log.h"
#include "dblog.h"
#include "caldb/status.h"
#include "pl/error.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"

namespace {

using namespace kalvor;

// The lists, each written once and named after the first slot that holds it.
constexpr LOCK_REQUEST k0[] = {{HOSTNODE, 'r'}, {HOSTNODEREC, 'w'}, {SESSIONREC, 'w'}};
// Opening for an item names neither HOSTNODE nor HOSTNODEREC, unlike k0, but still needs the
// session record for writing.
constexpr LOCK_REQUEST k1[] = {{ITEMREC, 'r'}, {SESSIONREC, 'w'}};
// Ten slots share this list, from the lookup by user name (2) to the time-zone query (157). An
// entry added here is requested by all ten, so an operation that comes to need more is better
// given a list of its own.
constexpr LOCK_REQUEST k2[] = {{ITEMREC, 'r'}};
// An allocation holds much more than the item record: classes, groups and members with their bins
// and counters, and events, instances and attendees as well. EVENTINSTANCESET is the one entry
// held for reading, so instances can be walked from their event but not linked or unlinked under
// this set.
constexpr LOCK_REQUEST k3[] = {{ITEMREC, 'w'},        {CLASSREC, 'w'},         {GROUPREC, 'w'},
                               {MEMBERREC, 'w'},      {SECURITYREC, 'w'},      {ITEMBIN, 'w'},
                               {CLASSBIN, 'w'},       {GROUPBIN, 'w'},         {NEXTITEMREC, 'w'},
                               {NEXTCLASSREC, 'w'},   {NEXTGROUPREC, 'w'},     {PUBLICGROUPSET, 'w'},
                               {GROUPMEMBERSET, 'w'}, {EVENTREC, 'w'},         {INSTANCEREC, 'w'},
                               {ATTENDEEREC, 'w'},    {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'w'}};
// Shared by six slots (4, 37, 60, 98, 142 and 152): reading items together with the security
// records, with nothing held for writing.
constexpr LOCK_REQUEST k4[] = {{ITEMREC, 'r'}, {SECURITYREC, 'r'}};
// The widest list, 43 entries, because deleting an item cascades into the records that hang on it.
// Only SESSIONREC and REMOTENODEREC are held for reading. Slots 5, 114 and 115 use it, so an entry
// dropped here is missing from the two foreigner retirements as well. k159 is the near twin for
// the residue clean-up; a new record type in the cascade probably concerns both lists.
constexpr LOCK_REQUEST k5[] = {{SESSIONREC, 'r'},
                               {REMOTENODEREC, 'r'},
                               {TIMESTAMPREC, 'w'},
                               {TSKREC, 'w'},
                               {ITEMREC, 'w'},
                               {NOTEREC, 'w'},
                               {EVENTREC, 'w'},
                               {GROUPREC, 'w'},
                               {CLASSREC, 'w'},
                               {MEMBERREC, 'w'},
                               {STREAMREC, 'w'},
                               {PROJECTREC, 'w'},
                               {REQUESTREC, 'w'},
                               {INSTANCEREC, 'w'},
                               {ATTENDEEREC, 'w'},
                               {SECURITYREC, 'w'},
                               {NEXTTSKREC, 'w'},
                               {NEXTITEMREC, 'w'},
                               {NEXTNOTEREC, 'w'},
                               {NEXTEVENTREC, 'w'},
                               {NEXTGROUPREC, 'w'},
                               {NEXTCLASSREC, 'w'},
                               {NEXTSTREAMREC, 'w'},
                               {NEXTPROJECTREC, 'w'},
                               {NEXTREQUESTREC, 'w'},
                               {BLOCK48REC, 'w'},
                               {BLOCK240REC, 'w'},
                               {BLOCK1200REC, 'w'},
                               {BLOCK6000REC, 'w'},
                               {BLOCK30000REC, 'w'},
                               {TSKBIN, 'w'},
                               {ITEMBIN, 'w'},
                               {NOTEBIN, 'w'},
                               {EVENTBIN, 'w'},
                               {GROUPBIN, 'w'},
                               {CLASSBIN, 'w'},
                               {STREAMBIN, 'w'},
                               {PROJECTBIN, 'w'},
                               {REQUESTBIN, 'w'},
                               {GROUPMEMBERSET, 'w'},
                               {PUBLICGROUPSET, 'w'},
                               {EVENTINSTANCESET, 'w'},
                               {INSTANCEATTENDEESET, 'w'}};
// Groups and their members are only read, while the item is written. The last three entries,
// REQUESTREC, NEXTREQUESTREC and REQUESTBIN, recur in many lists below: an operation that creates
// a request needs the counter and the bin along with the record itself.
constexpr LOCK_REQUEST k6[] = {{ITEMREC, 'w'},     {GROUPREC, 'r'},       {MEMBERREC, 'r'},
                               {SECURITYREC, 'r'}, {GROUPMEMBERSET, 'r'}, {REMOTENODEREC, 'r'},
                               {REQUESTREC, 'w'},  {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// Serves both creating an event (8) and copying an instance (106). It holds STREAMREC for writing
// but none of the block records and no STREAMBIN, so stream contents cannot be rewritten under it;
// that takes a list such as k24.
constexpr LOCK_REQUEST k8[] = {{ITEMREC, 'r'},     {SECURITYREC, 'r'},      {REMOTENODEREC, 'r'},
                               {STREAMREC, 'w'},   {EVENTREC, 'w'},         {NEXTEVENTREC, 'w'},
                               {INSTANCEREC, 'w'}, {ATTENDEEREC, 'w'},      {TIMESTAMPREC, 'w'},
                               {EVENTBIN, 'w'},    {EVENTINSTANCESET, 'w'}, {INSTANCEATTENDEESET, 'w'},
                               {REQUESTREC, 'w'},  {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// The common read set for events, shared by eight slots: 9, 15 to 19, 147 and 154. Both sets are
// named because a walk from an event to its attendees passes through the instances:
// EVENTINSTANCESET first, then INSTANCEATTENDEESET.
constexpr LOCK_REQUEST k9[] = {
    {ITEMREC, 'r'},     {SECURITYREC, 'r'},      {EVENTREC, 'r'},           {INSTANCEREC, 'r'},
    {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// Deletion writes both sets, since instances and attendees leave their owners, and takes EVENTBIN
// and NEXTEVENTREC for the event's id. TSKREC is held for writing too. The block records are
// absent here; k160, for the residue clean-up, adds them and leaves out the security and request
// entries.
constexpr LOCK_REQUEST k10[] = {{ITEMREC, 'r'},
                                {SECURITYREC, 'r'},
                                {EVENTREC, 'w'},
                                {STREAMREC, 'w'},
                                {NEXTEVENTREC, 'w'},
                                {INSTANCEREC, 'w'},
                                {ATTENDEEREC, 'w'},
                                {EVENTBIN, 'w'},
                                {TIMESTAMPREC, 'w'},
                                {EVENTINSTANCESET, 'w'},
                                {INSTANCEATTENDEESET, 'w'},
                                {TSKREC, 'w'},
                                {REQUESTREC, 'w'},
                                {NEXTREQUESTREC, 'w'},
                                {REQUESTBIN, 'w'}};
// Writing an event changes the event and stream records and may queue a request. Instances,
// attendees and the sets between them are held for reading, so this slot cannot add or remove
// either.
constexpr LOCK_REQUEST k11[] = {{ITEMREC, 'r'},          {SECURITYREC, 'r'},         {EVENTREC, 'w'},
                                {STREAMREC, 'w'},        {INSTANCEREC, 'r'},         {ATTENDEEREC, 'r'},
                                {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}, {REQUESTREC, 'w'},
                                {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// No instance records and no sets: attendee records can be read, but not reached by walking from
// an event through its instances.
constexpr LOCK_REQUEST k12[] = {{ITEMREC, 'r'}, {SECURITYREC, 'r'}, {EVENTREC, 'r'}, {ATTENDEEREC, 'r'}};
// k12 plus INSTANCEREC, for the attendee, event and instance enumerations (13, 55 and 155). It
// names no sets either.
constexpr LOCK_REQUEST k13[] = {
    {ITEMREC, 'r'}, {SECURITYREC, 'r'}, {EVENTREC, 'r'}, {INSTANCEREC, 'r'}, {ATTENDEEREC, 'r'}};
// The selection starts from instances, so INSTANCEATTENDEESET is enough to reach the attendees;
// EVENTINSTANCESET and the item records are left out.
constexpr LOCK_REQUEST k14[] = {
    {SECURITYREC, 'r'}, {EVENTREC, 'r'}, {INSTANCEREC, 'r'}, {ATTENDEEREC, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// Event and instance are written together, while the attendees and both sets are only read.
// ITEMREC is not part of the list.
constexpr LOCK_REQUEST k20[] = {{SECURITYREC, 'r'}, {EVENTREC, 'w'},         {INSTANCEREC, 'w'},
                                {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'},
                                {REQUESTREC, 'w'},  {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// Writing an existing attendance changes the attendee record but no link, so both sets stay at
// 'r'. k22 is the variant for adding one.
constexpr LOCK_REQUEST k21[] = {{ITEMREC, 'r'},
                                {SECURITYREC, 'r'},
                                {EVENTREC, 'w'},
                                {INSTANCEREC, 'r'},
                                {ATTENDEEREC, 'w'},
                                {EVENTINSTANCESET, 'r'},
                                {INSTANCEATTENDEESET, 'r'},
                                {TIMESTAMPREC, 'w'},
                                {REQUESTREC, 'w'},
                                {NEXTREQUESTREC, 'w'},
                                {REQUESTBIN, 'w'},
                                {REMOTENODEREC, 'r'}};
// Differs from k21 in exactly two modes: INSTANCEREC and INSTANCEATTENDEESET go from 'r' to 'w',
// because a new attendance must be linked to its instance. A change to what the two operations
// have in common belongs in both lists.
constexpr LOCK_REQUEST k22[] = {{ITEMREC, 'r'},
                                {SECURITYREC, 'r'},
                                {EVENTREC, 'w'},
                                {INSTANCEREC, 'w'},
                                {ATTENDEEREC, 'w'},
                                {EVENTINSTANCESET, 'r'},
                                {INSTANCEATTENDEESET, 'w'},
                                {TIMESTAMPREC, 'w'},
                                {REQUESTREC, 'w'},
                                {NEXTREQUESTREC, 'w'},
                                {REQUESTBIN, 'w'},
                                {REMOTENODEREC, 'r'}};
// Serves the comment (23) and attachment (26) getters. Nothing is held for writing; k51 is the
// same list with ITEMREC added, for the size queries.
constexpr LOCK_REQUEST k23[] = {{SECURITYREC, 'r'}, {EVENTREC, 'r'},    {STREAMREC, 'r'},
                                {INSTANCEREC, 'r'}, {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}};
// Replacing and removing, for comments and attachments alike, share this list (24, 25, 27 and 28).
// It is a constant and cannot adapt to the length of the stream at hand, so it names all five
// block types, together with the stream bin and counter. Instances, attendees and the sets are
// only read.
constexpr LOCK_REQUEST k24[] = {{ITEMREC, 'r'},       {EVENTREC, 'w'},         {STREAMREC, 'w'},
                                {BLOCK30000REC, 'w'}, {BLOCK6000REC, 'w'},     {BLOCK1200REC, 'w'},
                                {BLOCK240REC, 'w'},   {BLOCK48REC, 'w'},       {NEXTSTREAMREC, 'w'},
                                {STREAMBIN, 'w'},     {SECURITYREC, 'r'},      {INSTANCEREC, 'r'},
                                {ATTENDEEREC, 'r'},   {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'},
                                {REQUESTREC, 'w'},    {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// The three operations that change password settings (29, 32 and 33) need the item record for
// writing; their query counterparts (30, 31 and 34) make do with k2.
constexpr LOCK_REQUEST k29[] = {{ITEMREC, 'w'}};
// A time change rewrites event, instance and attendee records but moves none of them to another
// owner, hence 'r' on both sets. Apart from INSTANCEREC at 'w' and the missing REMOTENODEREC, the
// entries match k21.
constexpr LOCK_REQUEST k35[] = {{ITEMREC, 'r'},          {SECURITYREC, 'r'},         {EVENTREC, 'w'},
                                {INSTANCEREC, 'w'},      {ATTENDEEREC, 'w'},         {TIMESTAMPREC, 'w'},
                                {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}, {REQUESTREC, 'w'},
                                {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// A new group needs the group counter and bin for its id and PUBLICGROUPSET for its link. Member
// records are absent: members come in later, through slot 39 and its k39.
constexpr LOCK_REQUEST k38[] = {{ITEMREC, 'r'},      {SECURITYREC, 'r'}, {GROUPREC, 'w'},
                                {NEXTGROUPREC, 'w'}, {GROUPBIN, 'w'},    {PUBLICGROUPSET, 'w'}};
// Adding to a group writes the member record and its link; the group record itself is only read.
constexpr LOCK_REQUEST k39[] = {
    {ITEMREC, 'r'}, {GROUPREC, 'r'}, {SECURITYREC, 'r'}, {MEMBERREC, 'w'}, {GROUPMEMBERSET, 'w'}};
// Reading a group together with its members. k44 adds PUBLICGROUPSET for the group selection,
// while k149 drops the member set.
constexpr LOCK_REQUEST k40[] = {{GROUPREC, 'r'}, {MEMBERREC, 'r'}, {SECURITYREC, 'r'}, {GROUPMEMBERSET, 'r'}};
// Deleting a group removes its members and both kinds of link, and takes the group counter and bin
// for the id. ITEMREC is held for writing as well, so this list excludes other users of item
// records while it is held.
constexpr LOCK_REQUEST k41[] = {{SECURITYREC, 'r'},    {ITEMREC, 'w'},       {GROUPREC, 'w'},
                                {MEMBERREC, 'w'},      {NEXTGROUPREC, 'w'},  {GROUPBIN, 'w'},
                                {PUBLICGROUPSET, 'w'}, {GROUPMEMBERSET, 'w'}};
// Close to k41, but the group stays: no counter or bin, and the members with their set are only
// read. The item and public-set entries remain at 'w'.
constexpr LOCK_REQUEST k42[] = {{MEMBERREC, 'r'}, {SECURITYREC, 'r'}, {GROUPMEMBERSET, 'r'},
                                {ITEMREC, 'w'},   {GROUPREC, 'w'},    {PUBLICGROUPSET, 'w'}};
// Leads from a group through its members to items, and unlike k40 does not name the security
// records.
constexpr LOCK_REQUEST k43[] = {{ITEMREC, 'r'}, {GROUPREC, 'r'}, {MEMBERREC, 'r'}, {GROUPMEMBERSET, 'r'}};
// k40 with PUBLICGROUPSET added for reading.
constexpr LOCK_REQUEST k44[] = {
    {GROUPREC, 'r'}, {MEMBERREC, 'r'}, {SECURITYREC, 'r'}, {GROUPMEMBERSET, 'r'}, {PUBLICGROUPSET, 'r'}};
// The enumeration reads group records alone; a version that also returned members would need k40's
// entries.
constexpr LOCK_REQUEST k45[] = {{GROUPREC, 'r'}};
// k23 plus ITEMREC, shared by the two size queries (51 and 52). The block records are not named:
// only the stream record is covered, not the contents.
constexpr LOCK_REQUEST k51[] = {{ITEMREC, 'r'},     {SECURITYREC, 'r'}, {EVENTREC, 'r'},        {STREAMREC, 'r'},
                                {INSTANCEREC, 'r'}, {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}};
// The owner selection walks each event's instances to reach their attendees:
// without the instance records it could not select a single attendance.
constexpr LOCK_REQUEST k53[] = {
    {ITEMREC, 'r'},     {SECURITYREC, 'r'},      {EVENTREC, 'r'},           {INSTANCEREC, 'r'},
    {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// Has no security records, unlike k53 above, and holds STREAMREC so that stream details can be
// read along with the event.
constexpr LOCK_REQUEST k54[] = {{ITEMREC, 'r'},     {EVENTREC, 'r'},         {STREAMREC, 'r'},
                                {INSTANCEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// Creating a security record reads items in addition to what k58 names.
constexpr LOCK_REQUEST k56[] = {
    {ITEMREC, 'r'}, {SECURITYREC, 'w'}, {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// Enough for looking up one security record (57) and for enumerating them (61).
constexpr LOCK_REQUEST k57[] = {{SECURITYREC, 'r'}};
// Despite its number this list serves slot 59, the deletion. Slot 58, the update, takes k58u
// below, so an entry meant for the update has to be added there.
constexpr LOCK_REQUEST k58[] = {{SECURITYREC, 'w'}, {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// A change of everybody's record is queued for every remote node: the update
// reads the node list too.
constexpr LOCK_REQUEST k58u[] = {
    {SECURITYREC, 'w'}, {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}, {REMOTENODEREC, 'r'}};
// Session records are only read here, in contrast to the two open operations, whose lists k0 and
// k1 hold them for writing.
constexpr LOCK_REQUEST k62[] = {{ITEMREC, 'r'}, {SESSIONREC, 'r'}};
// Adding a node touches the node record alone; updating and deleting one have their own lists, k64
// and k65.
constexpr LOCK_REQUEST k63[] = {{REMOTENODEREC, 'w'}};
// The update also reads time stamps, which it must not change under this list.
constexpr LOCK_REQUEST k64[] = {{TIMESTAMPREC, 'r'}, {REMOTENODEREC, 'w'}};
// Deleting a node reads items and requests but holds only the node record for writing, so records
// that refer to the node cannot be removed under this set.
constexpr LOCK_REQUEST k65[] = {{ITEMREC, 'r'}, {REQUESTREC, 'r'}, {REMOTENODEREC, 'w'}};
// One list for the three node queries, 66 to 68.
constexpr LOCK_REQUEST k66[] = {{REMOTENODEREC, 'r'}};
// A new request needs the request counter and bin for its id and reads the node records. Compare
// k70, for changing a request that exists.
constexpr LOCK_REQUEST k69[] = {{REQUESTREC, 'w'}, {REMOTENODEREC, 'r'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// Changing an existing request issues no id, so neither NEXTREQUESTREC nor REQUESTBIN is asked
// for.
constexpr LOCK_REQUEST k70[] = {{REQUESTREC, 'w'}};
// Deleting a request (71) and posting a mail message (116) share this list. STREAMREC is held for
// writing without the block records.
constexpr LOCK_REQUEST k71[] = {
    {ITEMREC, 'r'}, {STREAMREC, 'w'}, {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// Serves the lookup by id, the enumeration and the query for the next unserviced request (72, 74
// and 97). That query only reads, so it cannot mark the request it finds.
constexpr LOCK_REQUEST k72[] = {{REQUESTREC, 'r'}};
// Selecting requests also reads items and nodes, which k72 does without.
constexpr LOCK_REQUEST k73[] = {{ITEMREC, 'r'}, {REQUESTREC, 'r'}, {REMOTENODEREC, 'r'}};
// For queries that relate items to nodes: items of a node (75), the node of an item (144) and the
// resource selection (148).
constexpr LOCK_REQUEST k75[] = {{ITEMREC, 'r'}, {REMOTENODEREC, 'r'}};
// Adding a stamp reads items and nodes first; updating or deleting one needs only k77.
constexpr LOCK_REQUEST k76[] = {{ITEMREC, 'r'}, {TIMESTAMPREC, 'w'}, {REMOTENODEREC, 'r'}};
// Updating (77) and deleting (78) a time stamp.
constexpr LOCK_REQUEST k77[] = {{TIMESTAMPREC, 'w'}};
// The read-only counterpart of k77, for the three stamp queries 79 to 81.
constexpr LOCK_REQUEST k79[] = {{TIMESTAMPREC, 'r'}};
// Adds or updates an item with its class, security and group membership. NEXTCLASSREC and CLASSBIN
// allow a class id to be issued or given back. The item counter and bin are absent, and so are the
// request records, so this operation cannot queue a request under its set.
constexpr LOCK_REQUEST k82[] = {{ITEMREC, 'w'},  {SECURITYREC, 'w'},   {TIMESTAMPREC, 'w'}, {REMOTENODEREC, 'r'},
                                {GROUPREC, 'w'}, {MEMBERREC, 'w'},     {CLASSREC, 'w'},     {NEXTCLASSREC, 'w'},
                                {CLASSBIN, 'w'}, {GROUPMEMBERSET, 'w'}};
// Both node operations (83 and 84) queue requests about items: items and nodes are read, and only
// the request side is written.
constexpr LOCK_REQUEST k83[] = {
    {ITEMREC, 'r'}, {REMOTENODEREC, 'r'}, {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// A new task needs the task counter and bin; projects, attendees and items are only read.
constexpr LOCK_REQUEST k85[] = {{TSKREC, 'w'},      {ITEMREC, 'r'},    {PROJECTREC, 'r'},
                                {ATTENDEEREC, 'r'}, {NEXTTSKREC, 'w'}, {TSKBIN, 'w'}};
// k85 without the counter and bin, since an update keeps the task's id.
constexpr LOCK_REQUEST k86[] = {{TSKREC, 'w'}, {ITEMREC, 'r'}, {PROJECTREC, 'r'}, {ATTENDEEREC, 'r'}};
// Deleting gives up the task's id and touches its stream record, so TSKBIN, NEXTTSKREC and
// STREAMREC are all at 'w'. The block records are not included.
constexpr LOCK_REQUEST k87[] = {{TSKREC, 'w'}, {TSKBIN, 'w'}, {ITEMREC, 'r'}, {STREAMREC, 'w'}, {NEXTTSKREC, 'w'}};
// Shared by the lookup by id (88) and the selection of active tasks (156).
constexpr LOCK_REQUEST k88[] = {{TSKREC, 'r'}, {ITEMREC, 'r'}, {SECURITYREC, 'r'}};
// k88 with projects and attendees added for reading.
constexpr LOCK_REQUEST k89[] = {
    {TSKREC, 'r'}, {ITEMREC, 'r'}, {PROJECTREC, 'r'}, {ATTENDEEREC, 'r'}, {SECURITYREC, 'r'}};
// Holds the same three entries as k88 but is a list of its own: a change here reaches slot 90 and
// leaves 88 and 156 as they are.
constexpr LOCK_REQUEST k90[] = {{TSKREC, 'r'}, {ITEMREC, 'r'}, {SECURITYREC, 'r'}};
// Counting an event's instances walks EVENTINSTANCESET only, so INSTANCEATTENDEESET is left out
// although attendee records are named.
constexpr LOCK_REQUEST k91[] = {
    {SECURITYREC, 'r'}, {EVENTREC, 'r'}, {INSTANCEREC, 'r'}, {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}};
// Compared with k8, the event counter and bin are missing, so no event id can be drawn from them
// here, and the security records are not read. TSKREC is added for writing. Both sets are at 'w',
// since instances and attendees are linked in.
constexpr LOCK_REQUEST k92[] = {{TSKREC, 'w'},       {ITEMREC, 'r'},          {REMOTENODEREC, 'r'},
                                {STREAMREC, 'w'},    {EVENTREC, 'w'},         {INSTANCEREC, 'w'},
                                {ATTENDEEREC, 'w'},  {EVENTINSTANCESET, 'w'}, {INSTANCEATTENDEESET, 'w'},
                                {TIMESTAMPREC, 'w'}, {REQUESTREC, 'w'},       {NEXTREQUESTREC, 'w'},
                                {REQUESTBIN, 'w'}};
// The event and stream records may change, while the instances are only reachable through their
// set and not themselves named.
constexpr LOCK_REQUEST k93[] = {{ITEMREC, 'r'},   {REMOTENODEREC, 'r'},    {EVENTREC, 'w'},
                                {STREAMREC, 'w'}, {EVENTINSTANCESET, 'r'}, {TIMESTAMPREC, 'w'}};
// Only the instance and time stamp records are written; the event record is not part of the list.
constexpr LOCK_REQUEST k94[] = {{REMOTENODEREC, 'r'}, {INSTANCEREC, 'w'}, {TIMESTAMPREC, 'w'}};
// Walks from the event through both sets to the attendee, reading all the way, and writes the
// attendee, the stamp and the request records.
constexpr LOCK_REQUEST k95[] = {{ITEMREC, 'r'},
                                {EVENTREC, 'r'},
                                {INSTANCEREC, 'r'},
                                {EVENTINSTANCESET, 'r'},
                                {INSTANCEATTENDEESET, 'r'},
                                {REMOTENODEREC, 'r'},
                                {ATTENDEEREC, 'w'},
                                {TIMESTAMPREC, 'w'},
                                {REQUESTREC, 'w'},
                                {NEXTREQUESTREC, 'w'},
                                {REQUESTBIN, 'w'}};
// Asks for an item's agenda by queueing a request: items, security and nodes are read first, and
// no event records are involved.
constexpr LOCK_REQUEST k99[] = {{ITEMREC, 'r'},    {SECURITYREC, 'r'},    {REMOTENODEREC, 'r'},
                                {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// 100 also takes TSKREC: deleting a copy's attendances unlinks their tasks.
constexpr LOCK_REQUEST k100[] = {
    {TSKREC, 'w'},       {ITEMREC, 'r'},       {EVENTREC, 'w'},         {STREAMREC, 'w'},
    {STREAMBIN, 'w'},    {BLOCK48REC, 'w'},    {BLOCK240REC, 'w'},      {BLOCK1200REC, 'w'},
    {BLOCK6000REC, 'w'}, {BLOCK30000REC, 'w'}, {INSTANCEREC, 'w'},      {ATTENDEEREC, 'w'},
    {TIMESTAMPREC, 'w'}, {NEXTSTREAMREC, 'w'}, {EVENTINSTANCESET, 'w'}, {INSTANCEATTENDEESET, 'w'}};
// k9 plus TIMESTAMPREC for reading.
constexpr LOCK_REQUEST k101[] = {{ITEMREC, 'r'},          {SECURITYREC, 'r'},        {EVENTREC, 'r'},
                                 {INSTANCEREC, 'r'},      {ATTENDEEREC, 'r'},        {TIMESTAMPREC, 'r'},
                                 {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// Writes security and time stamp records only. No request records are named, so this operation
// cannot queue its change onward under this set, unlike slots 56, 58 and 59.
constexpr LOCK_REQUEST k102[] = {{ITEMREC, 'r'}, {SECURITYREC, 'w'}, {TIMESTAMPREC, 'w'}, {REMOTENODEREC, 'r'}};
// k102 without the node records, for the deletion.
constexpr LOCK_REQUEST k103[] = {{ITEMREC, 'r'}, {SECURITYREC, 'w'}, {TIMESTAMPREC, 'w'}};
// Selects requests by item; k73 also reads the nodes.
constexpr LOCK_REQUEST k104[] = {{ITEMREC, 'r'}, {REQUESTREC, 'r'}};
// Setting security for a group reaches the members through GROUPMEMBERSET, so the group side is
// read while security and request records are written.
constexpr LOCK_REQUEST k105[] = {{ITEMREC, 'r'},        {SECURITYREC, 'w'}, {REQUESTREC, 'w'},
                                 {GROUPREC, 'r'},       {MEMBERREC, 'r'},   {GROUPMEMBERSET, 'r'},
                                 {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// Goes from an item to its key, which is held in the class record. The opposite direction, slot
// 112, needs only k112.
constexpr LOCK_REQUEST k108[] = {{ITEMREC, 'r'}, {CLASSREC, 'r'}};
// Adding a key issues a class id and deleting one gives it back, so both operations (109 and 111)
// need NEXTCLASSREC and CLASSBIN.
constexpr LOCK_REQUEST k109[] = {{ITEMREC, 'w'},        {CLASSREC, 'w'},      {NEXTCLASSREC, 'w'},
                                 {CLASSBIN, 'w'},       {REMOTENODEREC, 'r'}, {REQUESTREC, 'w'},
                                 {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// k109 without the class counter and bin: replacing a key keeps the class record and its id.
constexpr LOCK_REQUEST k110[] = {{ITEMREC, 'w'},    {CLASSREC, 'w'},       {REMOTENODEREC, 'r'},
                                 {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// The key is looked up in the class records alone, without the item records.
constexpr LOCK_REQUEST k112[] = {{CLASSREC, 'r'}};
// Leads from a request to its stream, both for reading.
constexpr LOCK_REQUEST k117[] = {{STREAMREC, 'r'}, {REQUESTREC, 'r'}};
// Reads a task's comment (118) or attachment (120); k119 is the writing side.
constexpr LOCK_REQUEST k118[] = {{TSKREC, 'r'}, {STREAMREC, 'r'}, {SECURITYREC, 'r'}};
// As in k24, all five block types and the stream bin and counter are asked for up front, because
// the list cannot depend on the size of the comment or attachment.
constexpr LOCK_REQUEST k119[] = {{TSKREC, 'w'},        {ITEMREC, 'r'},      {STREAMREC, 'w'},
                                 {BLOCK30000REC, 'w'}, {BLOCK6000REC, 'w'}, {BLOCK1200REC, 'w'},
                                 {BLOCK240REC, 'w'},   {BLOCK48REC, 'w'},   {NEXTSTREAMREC, 'w'},
                                 {STREAMBIN, 'w'}};
// Names the same records in the same modes as k87, in another order. Lists go to d_lock as they
// are written, so the two are different requests.
constexpr LOCK_REQUEST k122[] = {{TSKREC, 'w'}, {ITEMREC, 'r'}, {TSKBIN, 'w'}, {NEXTTSKREC, 'w'}, {STREAMREC, 'w'}};
// Attaching, detaching and changing the owner's status (123, 124 and 127) write the task and read
// nothing else.
constexpr LOCK_REQUEST k123[] = {{TSKREC, 'w'}};
// Assigning keeps the task's id; k128 holds the same entries plus the task counter and bin, for
// the copy.
constexpr LOCK_REQUEST k125[] = {{TSKREC, 'w'},     {ITEMREC, 'r'},     {STREAMREC, 'w'},
                                 {PROJECTREC, 'r'}, {ATTENDEEREC, 'r'}, {SECURITYREC, 'r'}};
// Two operations share slot 126: linking to an event reads attendee records, linking to a project
// reads project records. The list covers both.
constexpr LOCK_REQUEST k126[] = {{TSKREC, 'w'}, {ATTENDEEREC, 'r'}, {PROJECTREC, 'r'}};
// A copy is a new task, so k125's entries are joined by TSKBIN and NEXTTSKREC.
constexpr LOCK_REQUEST k128[] = {{TSKREC, 'w'},    {ITEMREC, 'r'},    {TSKBIN, 'w'},      {NEXTTSKREC, 'w'},
                                 {STREAMREC, 'w'}, {PROJECTREC, 'r'}, {ATTENDEEREC, 'r'}, {SECURITYREC, 'r'}};
// Needs no item records, unlike k88.
constexpr LOCK_REQUEST k129[] = {{TSKREC, 'r'}, {SECURITYREC, 'r'}};
// Creating a note reads the item and takes the note counter and bin for the id.
constexpr LOCK_REQUEST k130[] = {{NOTEREC, 'w'}, {ITEMREC, 'r'}, {NEXTNOTEREC, 'w'}, {NOTEBIN, 'w'}};
// An update keeps the id, so counter and bin are not needed.
constexpr LOCK_REQUEST k131[] = {{NOTEREC, 'w'}};
// The counter and bin are back here because deleting a note frees its id. Items are not read.
constexpr LOCK_REQUEST k132[] = {{NOTEREC, 'w'}, {NEXTNOTEREC, 'w'}, {NOTEBIN, 'w'}};
// Lookup by id (133) and enumeration (135).
constexpr LOCK_REQUEST k133[] = {{NOTEREC, 'r'}};
// The selection also reads items.
constexpr LOCK_REQUEST k134[] = {{NOTEREC, 'r'}, {ITEMREC, 'r'}};
// The same pattern as k130, for projects.
constexpr LOCK_REQUEST k136[] = {{PROJECTREC, 'w'}, {ITEMREC, 'r'}, {NEXTPROJECTREC, 'w'}, {PROJECTBIN, 'w'}};
// Updating a project also holds the tasks for writing, so a change can be carried into them in the
// same transaction.
constexpr LOCK_REQUEST k137[] = {{TSKREC, 'w'}, {PROJECTREC, 'w'}};
// k137 plus the project counter and bin, as the deletion frees the project's id.
constexpr LOCK_REQUEST k138[] = {{TSKREC, 'w'}, {PROJECTREC, 'w'}, {NEXTPROJECTREC, 'w'}, {PROJECTBIN, 'w'}};
// Lookup by id (139) and enumeration (141).
constexpr LOCK_REQUEST k139[] = {{PROJECTREC, 'r'}};
// The selection also reads items, as k134 does for notes.
constexpr LOCK_REQUEST k140[] = {{PROJECTREC, 'r'}, {ITEMREC, 'r'}};
// Collects an event for sending without changing anything: each entry is at 'r', class and time
// stamp records included.
constexpr LOCK_REQUEST k146[] = {{ITEMREC, 'r'},       {EVENTREC, 'r'},         {CLASSREC, 'r'},
                                 {INSTANCEREC, 'r'},   {ATTENDEEREC, 'r'},      {TIMESTAMPREC, 'r'},
                                 {REMOTENODEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// Selection by name, without GROUPMEMBERSET: member records are readable, but the walk from a
// group to its members is not covered.
constexpr LOCK_REQUEST k149[] = {{GROUPREC, 'r'}, {MEMBERREC, 'r'}, {SECURITYREC, 'r'}};
// The tasks are only read, even their bin and counter, while the streams are copied: stream
// record, all five block types, stream counter and bin are at 'w'.
constexpr LOCK_REQUEST k153[] = {{TSKREC, 'r'},       {ITEMREC, 'r'},       {TSKBIN, 'r'},
                                 {NEXTTSKREC, 'r'},   {STREAMREC, 'w'},     {BLOCK30000REC, 'w'},
                                 {BLOCK6000REC, 'w'}, {BLOCK1200REC, 'w'},  {BLOCK240REC, 'w'},
                                 {BLOCK48REC, 'w'},   {NEXTSTREAMREC, 'w'}, {STREAMBIN, 'w'},
                                 {SECURITYREC, 'r'}};
// Only the event records are requested, although the operation is named for streams; k160 below is
// the list that also covers the blocks.
constexpr LOCK_REQUEST k158[] = {{EVENTREC, 'w'}};
// k5 without SESSIONREC, REMOTENODEREC and ITEMBIN, and with NEXTITEMREC at 'r': 40 entries
// instead of 43. Neither the item counter nor the item bin can be changed under this set, so no
// item id is given back here, while the other bins and counters remain writable.
constexpr LOCK_REQUEST k159[] = {
    {TIMESTAMPREC, 'w'},   {TSKREC, 'w'},         {ITEMREC, 'w'},          {NOTEREC, 'w'},
    {EVENTREC, 'w'},       {GROUPREC, 'w'},       {CLASSREC, 'w'},         {MEMBERREC, 'w'},
    {STREAMREC, 'w'},      {PROJECTREC, 'w'},     {REQUESTREC, 'w'},       {INSTANCEREC, 'w'},
    {ATTENDEEREC, 'w'},    {SECURITYREC, 'w'},    {NEXTTSKREC, 'w'},       {NEXTITEMREC, 'r'},
    {NEXTNOTEREC, 'w'},    {NEXTEVENTREC, 'w'},   {NEXTGROUPREC, 'w'},     {NEXTCLASSREC, 'w'},
    {NEXTSTREAMREC, 'w'},  {NEXTPROJECTREC, 'w'}, {NEXTREQUESTREC, 'w'},   {BLOCK48REC, 'w'},
    {BLOCK240REC, 'w'},    {BLOCK1200REC, 'w'},   {BLOCK6000REC, 'w'},     {BLOCK30000REC, 'w'},
    {TSKBIN, 'w'},         {NOTEBIN, 'w'},        {EVENTBIN, 'w'},         {GROUPBIN, 'w'},
    {CLASSBIN, 'w'},       {STREAMBIN, 'w'},      {PROJECTBIN, 'w'},       {REQUESTBIN, 'w'},
    {GROUPMEMBERSET, 'w'}, {PUBLICGROUPSET, 'w'}, {EVENTINSTANCESET, 'w'}, {INSTANCEATTENDEESET, 'w'}};
// A whole event that the residue clean-up finds loses its streams in the same
// transaction: their blocks, the stream bin and the deleter's item record
// belong to the set, so that the operation never asks for more once it holds
// part of what it needs.
constexpr LOCK_REQUEST k160[] = {{EVENTREC, 'w'},     {STREAMREC, 'w'},        {NEXTEVENTREC, 'w'},
                                 {INSTANCEREC, 'w'},  {ATTENDEEREC, 'w'},      {EVENTBIN, 'w'},
                                 {TIMESTAMPREC, 'w'}, {EVENTINSTANCESET, 'w'}, {INSTANCEATTENDEESET, 'w'},
                                 {TSKREC, 'w'},       {ITEMREC, 'r'},          {BLOCK30000REC, 'w'},
                                 {BLOCK6000REC, 'w'}, {BLOCK1200REC, 'w'},     {BLOCK240REC, 'w'},
                                 {BLOCK48REC, 'w'},   {NEXTSTREAMREC, 'w'},    {STREAMBIN, 'w'}};

// Stands in the table for numbers without an operation, such as 36, 46 to 50 and 113. An empty
// span is what SetLock tests for, so a real list must not be empty. A slot left off the end of the
// initialiser would be an empty span too and would be treated the same way.
constexpr std::span<const LOCK_REQUEST> kReserved{};

// Slot by slot, with the operations that take each set.
constexpr std::array<std::span<const LOCK_REQUEST>, kLockSetCount> kLockSets = {
    k0,   // 0: db_SchedBaseOpen
    k1,   // 1: db_SchedBaseOpenForItem
    k2,   // 2: db_ItemIdByUserNameGet
    k3,   // 3: db_ItemAllocate
    k4,   // 4: db_ItemGetById
    k5,   // 5: db_ItemDeleteById
    k6,   // 6: db_ItemUpdateById
    k2,   // 7: db_ItemsEnumerate
    k8,   // 8: db_EventCreate
    k9,   // 9: db_EventGetById
    k10,  // 10: db_EventDeleteById
    k11,  // 11: db_EventWrite
    k12,  // 12: db_AttendSelect
    k13,  // 13: db_AttendEnum
    k14,  // 14: db_AttendSelectForEvInsts
    k9,   // 15: db_EventSelectForOwner
    k9,   // 16: db_EventIsPersonal
    k9,   // 17: db_EvInstIsPersonal
    k9,   // 18: db_EvInstGetById
    k9,   // 19: db_EvInstAttGetById
    k20,  // 20: db_EvInstWrite
    k21,  // 21: db_EvInstAttWrite
    k22,  // 22: db_EvInstAttAdd
    k23,  // 23: db_EvInstCommentGet
    k24,  // 24: db_EvInstCommentReplace
    k24,  // 25: db_EvInstCommentRemove
    k23,  // 26: db_EvInstAttachGet
    k24,  // 27: db_EvInstAttachReplace
    k24,  // 28: db_EvInstAttachRemove
    k29,  // 29: db_ItemPassWordChange
    k2,   // 30: db_ItemPassWordValid
    k2,   // 31: db_ItemPassWordRequired
    k29,  // 32: db_ItemPassWordSetNotRequired
    k29,  // 33: db_ItemPassWordChgSysopCanSet
    k2,   // 34: db_ItemPassWordChgSysopCanGet
    k35,  // 35: db_EvInstSimpleTimeChg
    kReserved,
    k4,   // 37: db_ItemEnum
    k38,  // 38: db_GroupCreate
    k39,  // 39: db_GroupAddTo
    k40,  // 40: db_GroupGetById
    k41,  // 41: db_GroupDeleteById
    k42,  // 42: db_GroupWrite
    k43,  // 43: db_ItemSelectByGroupId
    k44,  // 44: db_GroupSelect
    k45,  // 45: db_GroupEnum
    kReserved,
    kReserved,
    kReserved,
    kReserved,
    kReserved,
    k51,   // 51: db_EvInstCommentSizeGet
    k51,   // 52: db_EvInstAttachSizeGet
    k53,   // 53: db_AttendSelectForOwner
    k54,   // 54: db_EventInfoForItemGet
    k13,   // 55: db_EventEnum
    k56,   // 56: db_SecurityCreate
    k57,   // 57: db_SecurityGetByKey
    k58u,  // 58: db_SecurityUpdate
    k58,   // 59: db_SecurityDeleteByKey
    k4,    // 60: db_SecuritySelectForGrantor
    k57,   // 61: db_SecurityEnum
    k62,   // 62: db_SessionsInfoGet
    k63,   // 63: db_NodeAdd
    k64,   // 64: db_NodeUpdate
    k65,   // 65: db_NodeDeleteById
    k66,   // 66: db_NodeGetById
    k66,   // 67: db_NodeSelect
    k66,   // 68: db_NodeEnum
    k69,   // 69: db_RequestCreate
    k70,   // 70: db_RequestWrite
    k71,   // 71: db_RequestDeleteById
    k72,   // 72: db_RequestGetById
    k73,   // 73: db_RequestSelect
    k72,   // 74: db_RequestEnum
    k75,   // 75: db_ItemSelectByNodeId
    k76,   // 76: db_TimeStampAdd
    k77,   // 77: db_TimeStampUpdate
    k77,   // 78: db_TimeStampDelete
    k79,   // 79: db_TimeStampGet
    k79,   // 80: db_TimeStampSelect
    k79,   // 81: db_TimeStampEnum
    k82,   // 82: db_ItemAddOrUpdate
    k83,   // 83: db_RemoteNodeItemsReq
    k83,   // 84: db_RemoteNodeItemDelReq
    k85,   // 85: db_TskCreate
    k86,   // 86: db_TskUpdate
    k87,   // 87: db_TskDeleteById
    k88,   // 88: db_TskGetById
    k89,   // 89: db_TskSelect
    k90,   // 90: db_TskEnum
    k91,   // 91: db_EventNumInstGet
    k92,   // 92: db_FullEventAdd
    k93,   // 93: db_EventModified
    k94,   // 94: db_InstanceModified
    k95,   // 95: db_AttendeeUpdate
    k2,    // 96: db_ZWPassWordGet
    k72,   // 97: db_NextUnServicedRequestIdGet
    k4,    // 98: db_WorkOnBehalfOf
    k99,   // 99: db_ItemAgendaGet
    k100,  // 100: db_AgendaDelete
    k101,  // 101: db_FulRemEventSelectForItem
    k102,  // 102: db_SecurityAddOrUpdate
    k103,  // 103: db_SecurityDeleted
    k104,  // 104: db_RequestSelectAgendaOfItem
    k105,  // 105: db_SecuritySetForGroup
    k8,    // 106: db_EvInstCopy
    k2,    // 107: db_ItemSelectByX400
    k108,  // 108: db_SynchKeyForXItemIdGet
    k109,  // 109: db_SynchKeyForXItemIdAdd
    k110,  // 110: db_SynchKeyForXItemIdMod
    k109,  // 111: db_SynchKeyForXItemIdDel
    k112,  // 112: db_XItemIdForSynchKeyGet
    kReserved,
    // The retirements run the cascades of an item's deletion, notes and
    // projects among them: they take the deletion's set.
    k5,    // 114: db_ForeignerDeleteByIdLoc
    k5,    // 115: db_ForeignerDeleteByIdRem
    k71,   // 116: db_MailMessagePost
    k117,  // 117: db_StreamIdByRequestIdGet
    k118,  // 118: db_TskCommentGet
    k119,  // 119: db_TskCommentReplace
    k118,  // 120: db_TskAttachGet
    k119,  // 121: db_TskAttachReplace
    k122,  // 122: db_TskDelegate
    k123,  // 123: db_TskAttach
    k123,  // 124: db_TskDetach
    k125,  // 125: db_TskAssign
    k126,  // 126: db_TskLinkToEvent, db_TskLinkToProject
    k123,  // 127: db_TskOwnerStatusChange
    k128,  // 128: db_TskCopy
    k129,  // 129: db_TskTypeGet
    k130,  // 130: db_NoteCreate
    k131,  // 131: db_NoteUpdate
    k132,  // 132: db_NoteDeleteById
    k133,  // 133: db_NoteGetById
    k134,  // 134: db_NoteSelect
    k133,  // 135: db_NoteEnum
    k136,  // 136: db_ProjectCreate
    k137,  // 137: db_ProjectUpdate
    k138,  // 138: db_ProjectDeleteById
    k139,  // 139: db_ProjectGetById
    k140,  // 140: db_ProjectSelect
    k139,  // 141: db_ProjectEnum
    k4,    // 142: db_ItemSelectForGrantee
    k2,    // 143: db_ItemSelectByXItemIdList
    k75,   // 144: db_NodeGetForXItemId
    kReserved,
    k146,  // 146: db_GetEventDataToSend
    k9,    // 147: db_EventGetByXAttendeeId
    k75,   // 148: db_ResourceSelect
    k149,  // 149: db_GroupSelectByName
    k2,    // 150: db_SchedBaseClose
    kReserved,
    k4,    // 152: db_ItemSelectForGrantor
    k153,  // 153: db_TskStreamsCopy
    k9,    // 154: db_InstanceSelectForOwner
    k13,   // 155: db_InstanceEnum
    k88,   // 156: db_TskSelectActive
    k2,    // 157: db_TimeZoneForItemGet
    k158,  // 158: EventStreamsCleanUp
    k159,  // 159: db_ItemResidueDeleteById
    k160,  // 160: db_EventResidueDeleteById
    kReserved,
};

}  // namespace

// Returns a view of the constant table, so it stays valid for the life of the program and needs no
// release. An empty result has two meanings that the caller cannot tell apart: a number outside
// the table or a reserved slot. SetLock separates the two.
std::span<const LOCK_REQUEST> LockSetItems(std::int32_t n) {
  if (n < 0 || n >= kLockSetCount) return {};
  return kLockSets[static_cast<std::size_t>(n)];
}

// Takes a slot's whole list in one request. The range is tested before the index is used:
// SetLock(ctx, -1) returns CAL_LOCKSET_OUT_OF_RANGE without a log entry, whereas a reserved slot
// and a refused request are both logged.
MV_Status SetLock(SessionContext& ctx, std::int32_t n) {
  if (n < 0 || n >= kLockSetCount) return CAL_LOCKSET_OUT_OF_RANGE;
  const std::span<const LOCK_REQUEST> items = kLockSets[static_cast<std::size_t>(n)];
  // For example, slot 36 holds kReserved: the log gets "SetLock: lock #36 is not set",
  // CAL_LOCKSET_NOT_SET is returned, and d_lock is not called with an empty list.
  if (items.empty()) {
    pl::set_last_error(0);  // left behind by earlier calls that succeeded
    WriteErrLogFormat(LOCKSET_LOG, "SetLock: lock #%u is not set", static_cast<std::uint32_t>(n));
    return CAL_LOCKSET_NOT_SET;
  }
  // LockList has already turned the recovery notice into 0, so any other value here is a real
  // refusal. The caller sees it as CAL_LOCKSET_REFUSED; the engine's own status is handed to
  // DbFailure.
  const DB_STATUS st = LockList(ctx, items);
  if (st == 0) return 0;
  return DbFailure(LOCKSET_LOG, CAL_LOCKSET_REFUSED, st, "SetLock", "d_lock");
}

// Does the work for SetLock and for callers with a list of their own, such as SetLastTime. It
// returns the raw engine status and logs nothing, so each caller picks its own code and log. The
// counters in the context count requests, not records: after two granted lists lockRequests is 2
// and lateLockRequests is 1, whatever the lists' lengths.
DB_STATUS LockList(SessionContext& ctx, std::span<const LOCK_REQUEST> items) {
  // Counted, not refused: a caller that frees its locks with the engine's
  // own call leaves the count behind, and the request itself is sound then.
  if (ctx.lockRequests != 0) ++ctx.lateLockRequests;
  // The late count is raised before this call, so a second request that the engine refuses still
  // counts as late.
  DB_STATUS st = d_lock(static_cast<std::int32_t>(items.size()), items.data(), ctx.task, ctx.nodeDb);
  // -30 only announces a recovery by another user; the locks are granted.
  if (st == DBE_RECOVERY_NOTICE) st = 0;
  // Must follow the mapping of the notice to 0; otherwise locks granted during a recovery would go
  // uncounted and the next request would not be seen as late. A refused request leaves the count
  // as it was.
  if (st == 0) ++ctx.lockRequests;
  return st;
}
