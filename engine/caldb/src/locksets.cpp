// The lock-set table: one constant list per slot, the same for every session.
// The lists name record types and sets of the node schema in request order.
#include "caldb/locksets.h"

#include <array>

#include "base/log.h"
#include "caldb/dblog.h"
#include "caldb/status.h"
#include "pl/error.h"
#include "recorddb/records.h"
#include "schema/kalvor.h"

namespace {

using namespace kalvor;

// db_SchedBaseOpen
constexpr LOCK_REQUEST k0[] = {{HOSTNODE, 'r'}, {HOSTNODEREC, 'w'}, {SESSIONREC, 'w'}};
// db_SchedBaseOpenForItem
constexpr LOCK_REQUEST k1[] = {{ITEMREC, 'r'}, {SESSIONREC, 'w'}};
// db_ItemIdByUserNameGet
constexpr LOCK_REQUEST k2[] = {{ITEMREC, 'r'}};
// db_ItemAllocate
constexpr LOCK_REQUEST k3[] = {{ITEMREC, 'w'},        {CLASSREC, 'w'},         {GROUPREC, 'w'},
                               {MEMBERREC, 'w'},      {SECURITYREC, 'w'},      {ITEMBIN, 'w'},
                               {CLASSBIN, 'w'},       {GROUPBIN, 'w'},         {NEXTITEMREC, 'w'},
                               {NEXTCLASSREC, 'w'},   {NEXTGROUPREC, 'w'},     {PUBLICGROUPSET, 'w'},
                               {GROUPMEMBERSET, 'w'}, {EVENTREC, 'w'},         {INSTANCEREC, 'w'},
                               {ATTENDEEREC, 'w'},    {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'w'}};
// db_ItemGetById
constexpr LOCK_REQUEST k4[] = {{ITEMREC, 'r'}, {SECURITYREC, 'r'}};
// db_ItemDeleteById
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
// db_ItemUpdateById
constexpr LOCK_REQUEST k6[] = {{ITEMREC, 'w'},     {GROUPREC, 'r'},       {MEMBERREC, 'r'},
                               {SECURITYREC, 'r'}, {GROUPMEMBERSET, 'r'}, {REMOTENODEREC, 'r'},
                               {REQUESTREC, 'w'},  {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_ItemsEnumerate
constexpr LOCK_REQUEST k7[] = {{ITEMREC, 'r'}};
// db_EventCreate
constexpr LOCK_REQUEST k8[] = {{ITEMREC, 'r'},     {SECURITYREC, 'r'},      {REMOTENODEREC, 'r'},
                               {STREAMREC, 'w'},   {EVENTREC, 'w'},         {NEXTEVENTREC, 'w'},
                               {INSTANCEREC, 'w'}, {ATTENDEEREC, 'w'},      {TIMESTAMPREC, 'w'},
                               {EVENTBIN, 'w'},    {EVENTINSTANCESET, 'w'}, {INSTANCEATTENDEESET, 'w'},
                               {REQUESTREC, 'w'},  {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// db_EventGetById
constexpr LOCK_REQUEST k9[] = {{ITEMREC, 'r'},     {EVENTREC, 'r'},         {INSTANCEREC, 'r'},
                               {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// db_EventDeleteById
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
// db_EventWrite
constexpr LOCK_REQUEST k11[] = {{ITEMREC, 'r'},          {SECURITYREC, 'r'},         {EVENTREC, 'w'},
                                {STREAMREC, 'w'},        {INSTANCEREC, 'r'},         {ATTENDEEREC, 'r'},
                                {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}, {REQUESTREC, 'w'},
                                {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// db_AttendSelect
constexpr LOCK_REQUEST k12[] = {{ITEMREC, 'r'}, {EVENTREC, 'r'}, {ATTENDEEREC, 'r'}};
// db_AttendEnum
constexpr LOCK_REQUEST k13[] = {{ITEMREC, 'r'}, {EVENTREC, 'r'}, {INSTANCEREC, 'r'}, {ATTENDEEREC, 'r'}};
// db_AttendSelectForEvInsts
constexpr LOCK_REQUEST k14[] = {{EVENTREC, 'r'},
                                {INSTANCEREC, 'r'},
                                {ATTENDEEREC, 'r'},
                                {INSTANCEATTENDEESET, 'r'}};
// db_EventSelectForOwner
constexpr LOCK_REQUEST k15[] = {{ITEMREC, 'r'},     {EVENTREC, 'r'},         {INSTANCEREC, 'r'},
                                {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// db_EventIsPersonal
constexpr LOCK_REQUEST k16[] = {{ITEMREC, 'r'},     {EVENTREC, 'r'},         {INSTANCEREC, 'r'},
                                {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// db_EvInstIsPersonal
constexpr LOCK_REQUEST k17[] = {{ITEMREC, 'r'},     {EVENTREC, 'r'},         {INSTANCEREC, 'r'},
                                {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// db_EvInstGetById
constexpr LOCK_REQUEST k18[] = {{ITEMREC, 'r'},     {EVENTREC, 'r'},         {INSTANCEREC, 'r'},
                                {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// db_EvInstAttGetById
constexpr LOCK_REQUEST k19[] = {{ITEMREC, 'r'},     {EVENTREC, 'r'},         {INSTANCEREC, 'r'},
                                {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// db_EvInstWrite
constexpr LOCK_REQUEST k20[] = {{SECURITYREC, 'r'}, {EVENTREC, 'w'},         {INSTANCEREC, 'w'},
                                {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'},
                                {REQUESTREC, 'w'},  {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// db_EvInstAttWrite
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
// db_EvInstAttAdd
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
// db_EvInstCommentGet
constexpr LOCK_REQUEST k23[] = {
    {EVENTREC, 'r'}, {STREAMREC, 'r'}, {INSTANCEREC, 'r'}, {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}};
// db_EvInstCommentReplace
constexpr LOCK_REQUEST k24[] = {{ITEMREC, 'r'},       {EVENTREC, 'w'},         {STREAMREC, 'w'},
                                {BLOCK30000REC, 'w'}, {BLOCK6000REC, 'w'},     {BLOCK1200REC, 'w'},
                                {BLOCK240REC, 'w'},   {BLOCK48REC, 'w'},       {NEXTSTREAMREC, 'w'},
                                {STREAMBIN, 'w'},     {SECURITYREC, 'r'},      {INSTANCEREC, 'r'},
                                {ATTENDEEREC, 'r'},   {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'},
                                {REQUESTREC, 'w'},    {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// db_EvInstCommentRemove
constexpr LOCK_REQUEST k25[] = {{ITEMREC, 'r'},       {EVENTREC, 'w'},         {STREAMREC, 'w'},
                                {BLOCK30000REC, 'w'}, {BLOCK6000REC, 'w'},     {BLOCK1200REC, 'w'},
                                {BLOCK240REC, 'w'},   {BLOCK48REC, 'w'},       {NEXTSTREAMREC, 'w'},
                                {STREAMBIN, 'w'},     {SECURITYREC, 'r'},      {INSTANCEREC, 'r'},
                                {ATTENDEEREC, 'r'},   {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'},
                                {REQUESTREC, 'w'},    {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// db_EvInstAttachGet
constexpr LOCK_REQUEST k26[] = {
    {EVENTREC, 'r'}, {STREAMREC, 'r'}, {INSTANCEREC, 'r'}, {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}};
// db_EvInstAttachReplace
constexpr LOCK_REQUEST k27[] = {{ITEMREC, 'r'},       {EVENTREC, 'w'},         {STREAMREC, 'w'},
                                {BLOCK30000REC, 'w'}, {BLOCK6000REC, 'w'},     {BLOCK1200REC, 'w'},
                                {BLOCK240REC, 'w'},   {BLOCK48REC, 'w'},       {NEXTSTREAMREC, 'w'},
                                {STREAMBIN, 'w'},     {SECURITYREC, 'r'},      {INSTANCEREC, 'r'},
                                {ATTENDEEREC, 'r'},   {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'},
                                {REQUESTREC, 'w'},    {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// db_EvInstAttachRemove
constexpr LOCK_REQUEST k28[] = {{ITEMREC, 'r'},       {EVENTREC, 'w'},         {STREAMREC, 'w'},
                                {BLOCK30000REC, 'w'}, {BLOCK6000REC, 'w'},     {BLOCK1200REC, 'w'},
                                {BLOCK240REC, 'w'},   {BLOCK48REC, 'w'},       {NEXTSTREAMREC, 'w'},
                                {STREAMBIN, 'w'},     {SECURITYREC, 'r'},      {INSTANCEREC, 'r'},
                                {ATTENDEEREC, 'r'},   {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'},
                                {REQUESTREC, 'w'},    {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// db_ItemPassWordChange
constexpr LOCK_REQUEST k29[] = {{ITEMREC, 'w'}};
// db_ItemPassWordValid
constexpr LOCK_REQUEST k30[] = {{ITEMREC, 'r'}};
// db_ItemPassWordRequired
constexpr LOCK_REQUEST k31[] = {{ITEMREC, 'r'}};
// db_ItemPassWordSetNotRequired
constexpr LOCK_REQUEST k32[] = {{ITEMREC, 'w'}};
// db_ItemPassWordChgSysopCanSet
constexpr LOCK_REQUEST k33[] = {{ITEMREC, 'w'}};
// db_ItemPassWordChgSysopCanGet
constexpr LOCK_REQUEST k34[] = {{ITEMREC, 'r'}};
// db_EvInstSimpleTimeChg
constexpr LOCK_REQUEST k35[] = {{ITEMREC, 'r'},          {SECURITYREC, 'r'},         {EVENTREC, 'w'},
                                {INSTANCEREC, 'w'},      {ATTENDEEREC, 'w'},         {TIMESTAMPREC, 'w'},
                                {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}, {REQUESTREC, 'w'},
                                {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// db_ItemEnum
constexpr LOCK_REQUEST k37[] = {{ITEMREC, 'r'}, {SECURITYREC, 'r'}};
// db_GroupCreate
constexpr LOCK_REQUEST k38[] = {{ITEMREC, 'r'},      {SECURITYREC, 'r'}, {GROUPREC, 'w'},
                                {NEXTGROUPREC, 'w'}, {GROUPBIN, 'w'},    {PUBLICGROUPSET, 'w'}};
// db_GroupAddTo
constexpr LOCK_REQUEST k39[] = {
    {ITEMREC, 'r'}, {GROUPREC, 'r'}, {SECURITYREC, 'r'}, {MEMBERREC, 'w'}, {GROUPMEMBERSET, 'w'}};
// db_GroupGetById
constexpr LOCK_REQUEST k40[] = {{GROUPREC, 'r'}, {MEMBERREC, 'r'}, {SECURITYREC, 'r'}, {GROUPMEMBERSET, 'r'}};
// db_GroupDeleteById
constexpr LOCK_REQUEST k41[] = {{SECURITYREC, 'r'},    {ITEMREC, 'w'},       {GROUPREC, 'w'},
                                {MEMBERREC, 'w'},      {NEXTGROUPREC, 'w'},  {GROUPBIN, 'w'},
                                {PUBLICGROUPSET, 'w'}, {GROUPMEMBERSET, 'w'}};
// db_GroupWrite
constexpr LOCK_REQUEST k42[] = {{MEMBERREC, 'r'}, {SECURITYREC, 'r'}, {GROUPMEMBERSET, 'r'},
                                {ITEMREC, 'w'},   {GROUPREC, 'w'},    {PUBLICGROUPSET, 'w'}};
// db_ItemSelectByGroupId
constexpr LOCK_REQUEST k43[] = {{ITEMREC, 'r'}, {GROUPREC, 'r'}, {MEMBERREC, 'r'}, {GROUPMEMBERSET, 'r'}};
// db_GroupSelect
constexpr LOCK_REQUEST k44[] = {
    {GROUPREC, 'r'}, {MEMBERREC, 'r'}, {SECURITYREC, 'r'}, {GROUPMEMBERSET, 'r'}, {PUBLICGROUPSET, 'r'}};
// db_GroupEnum
constexpr LOCK_REQUEST k45[] = {{GROUPREC, 'r'}};
// db_EvInstCommentSizeGet
constexpr LOCK_REQUEST k51[] = {{ITEMREC, 'r'},     {EVENTREC, 'r'},    {STREAMREC, 'r'},
                                {INSTANCEREC, 'r'}, {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}};
// db_EvInstAttachSizeGet
constexpr LOCK_REQUEST k52[] = {{ITEMREC, 'r'},     {EVENTREC, 'r'},    {STREAMREC, 'r'},
                                {INSTANCEREC, 'r'}, {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}};
// db_AttendSelectForOwner
constexpr LOCK_REQUEST k53[] = {
    {ITEMREC, 'r'}, {EVENTREC, 'r'}, {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// db_EventInfoForItemGet
constexpr LOCK_REQUEST k54[] = {{ITEMREC, 'r'},     {EVENTREC, 'r'},         {STREAMREC, 'r'},
                                {INSTANCEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// db_EventEnum
constexpr LOCK_REQUEST k55[] = {{ITEMREC, 'r'}, {EVENTREC, 'r'}, {INSTANCEREC, 'r'}, {ATTENDEEREC, 'r'}};
// db_SecurityCreate
constexpr LOCK_REQUEST k56[] = {
    {ITEMREC, 'r'}, {SECURITYREC, 'w'}, {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_SecurityGetByKey
constexpr LOCK_REQUEST k57[] = {{SECURITYREC, 'r'}};
// db_SecurityUpdate
constexpr LOCK_REQUEST k58[] = {{SECURITYREC, 'w'}, {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_SecurityDeleteByKey
constexpr LOCK_REQUEST k59[] = {{SECURITYREC, 'w'}, {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_SecuritySelectForGrantor
constexpr LOCK_REQUEST k60[] = {{ITEMREC, 'r'}, {SECURITYREC, 'r'}};
// db_SecurityEnum
constexpr LOCK_REQUEST k61[] = {{SECURITYREC, 'r'}};
// db_SessionsInfoGet
constexpr LOCK_REQUEST k62[] = {{ITEMREC, 'r'}, {SESSIONREC, 'r'}};
// db_NodeAdd
constexpr LOCK_REQUEST k63[] = {{REMOTENODEREC, 'w'}};
// db_NodeUpdate
constexpr LOCK_REQUEST k64[] = {{TIMESTAMPREC, 'r'}, {REMOTENODEREC, 'w'}};
// db_NodeDeleteById
constexpr LOCK_REQUEST k65[] = {{ITEMREC, 'r'}, {REQUESTREC, 'r'}, {REMOTENODEREC, 'w'}};
// db_NodeGetById
constexpr LOCK_REQUEST k66[] = {{REMOTENODEREC, 'r'}};
// db_NodeSelect
constexpr LOCK_REQUEST k67[] = {{REMOTENODEREC, 'r'}};
// db_NodeEnum
constexpr LOCK_REQUEST k68[] = {{REMOTENODEREC, 'r'}};
// db_RequestCreate
constexpr LOCK_REQUEST k69[] = {{REQUESTREC, 'w'}, {REMOTENODEREC, 'r'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_RequestWrite
constexpr LOCK_REQUEST k70[] = {{REQUESTREC, 'w'}};
// db_RequestDeleteById
constexpr LOCK_REQUEST k71[] = {
    {ITEMREC, 'r'}, {STREAMREC, 'w'}, {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_RequestGetById
constexpr LOCK_REQUEST k72[] = {{REQUESTREC, 'r'}};
// db_RequestSelect
constexpr LOCK_REQUEST k73[] = {{ITEMREC, 'r'}, {REQUESTREC, 'r'}, {REMOTENODEREC, 'r'}};
// db_RequestEnum
constexpr LOCK_REQUEST k74[] = {{REQUESTREC, 'r'}};
// db_ItemSelectByNodeId
constexpr LOCK_REQUEST k75[] = {{ITEMREC, 'r'}, {REMOTENODEREC, 'r'}};
// db_TimeStampAdd
constexpr LOCK_REQUEST k76[] = {{ITEMREC, 'r'}, {TIMESTAMPREC, 'w'}, {REMOTENODEREC, 'r'}};
// db_TimeStampUpdate
constexpr LOCK_REQUEST k77[] = {{TIMESTAMPREC, 'w'}};
// db_TimeStampDelete
constexpr LOCK_REQUEST k78[] = {{TIMESTAMPREC, 'w'}};
// db_TimeStampGet
constexpr LOCK_REQUEST k79[] = {{TIMESTAMPREC, 'r'}};
// db_TimeStampSelect
constexpr LOCK_REQUEST k80[] = {{TIMESTAMPREC, 'r'}};
// db_TimeStampEnum
constexpr LOCK_REQUEST k81[] = {{TIMESTAMPREC, 'r'}};
// db_ItemAddOrUpdate
constexpr LOCK_REQUEST k82[] = {{ITEMREC, 'w'},  {SECURITYREC, 'w'},   {TIMESTAMPREC, 'w'}, {REMOTENODEREC, 'r'},
                                {GROUPREC, 'w'}, {MEMBERREC, 'w'},     {CLASSREC, 'w'},     {NEXTCLASSREC, 'w'},
                                {CLASSBIN, 'w'}, {GROUPMEMBERSET, 'w'}};
// db_RemoteNodeItemsReq
constexpr LOCK_REQUEST k83[] = {
    {ITEMREC, 'r'}, {REMOTENODEREC, 'r'}, {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_RemoteNodeItemDelReq
constexpr LOCK_REQUEST k84[] = {
    {ITEMREC, 'r'}, {REMOTENODEREC, 'r'}, {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_TskCreate
constexpr LOCK_REQUEST k85[] = {{TSKREC, 'w'},      {ITEMREC, 'r'},    {PROJECTREC, 'r'},
                                {ATTENDEEREC, 'r'}, {NEXTTSKREC, 'w'}, {TSKBIN, 'w'}};
// db_TskUpdate
constexpr LOCK_REQUEST k86[] = {{TSKREC, 'w'}, {ITEMREC, 'r'}, {PROJECTREC, 'r'}};
// db_TskDeleteById
constexpr LOCK_REQUEST k87[] = {{TSKREC, 'w'}, {TSKBIN, 'w'}, {ITEMREC, 'r'}, {STREAMREC, 'w'}, {NEXTTSKREC, 'w'}};
// db_TskGetById
constexpr LOCK_REQUEST k88[] = {{TSKREC, 'r'}, {ITEMREC, 'r'}, {SECURITYREC, 'r'}};
// db_TskSelect
constexpr LOCK_REQUEST k89[] = {
    {TSKREC, 'r'}, {ITEMREC, 'r'}, {PROJECTREC, 'r'}, {ATTENDEEREC, 'r'}, {SECURITYREC, 'r'}};
// db_TskEnum
constexpr LOCK_REQUEST k90[] = {{TSKREC, 'r'}, {ITEMREC, 'r'}};
// db_EventNumInstGet
constexpr LOCK_REQUEST k91[] = {{EVENTREC, 'r'}, {INSTANCEREC, 'r'}, {EVENTINSTANCESET, 'r'}};
// db_FullEventAdd
constexpr LOCK_REQUEST k92[] = {{TSKREC, 'w'},       {ITEMREC, 'r'},          {REMOTENODEREC, 'r'},
                                {STREAMREC, 'w'},    {EVENTREC, 'w'},         {INSTANCEREC, 'w'},
                                {ATTENDEEREC, 'w'},  {EVENTINSTANCESET, 'w'}, {INSTANCEATTENDEESET, 'w'},
                                {TIMESTAMPREC, 'w'}, {REQUESTREC, 'w'},       {NEXTREQUESTREC, 'w'},
                                {REQUESTBIN, 'w'}};
// db_EventModified
constexpr LOCK_REQUEST k93[] = {{ITEMREC, 'r'},   {REMOTENODEREC, 'r'},    {EVENTREC, 'w'},
                                {STREAMREC, 'w'}, {EVENTINSTANCESET, 'r'}, {TIMESTAMPREC, 'w'}};
// db_InstanceModified
constexpr LOCK_REQUEST k94[] = {{REMOTENODEREC, 'r'}, {INSTANCEREC, 'w'}, {TIMESTAMPREC, 'w'}};
// db_AttendeeUpdate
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
// db_ZWPassWordGet
constexpr LOCK_REQUEST k96[] = {{ITEMREC, 'r'}};
// db_NextUnServicedRequestIdGet
constexpr LOCK_REQUEST k97[] = {{REQUESTREC, 'r'}};
// db_WorkOnBehalfOf
constexpr LOCK_REQUEST k98[] = {{ITEMREC, 'r'}, {SECURITYREC, 'r'}};
// db_ItemAgendaGet
constexpr LOCK_REQUEST k99[] = {{ITEMREC, 'r'},    {SECURITYREC, 'r'},    {REMOTENODEREC, 'r'},
                                {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_AgendaDelete
constexpr LOCK_REQUEST k100[] = {{ITEMREC, 'r'},       {EVENTREC, 'w'},         {STREAMREC, 'w'},
                                 {STREAMBIN, 'w'},     {BLOCK48REC, 'w'},       {BLOCK240REC, 'w'},
                                 {BLOCK1200REC, 'w'},  {BLOCK6000REC, 'w'},     {BLOCK30000REC, 'w'},
                                 {INSTANCEREC, 'w'},   {ATTENDEEREC, 'w'},      {TIMESTAMPREC, 'w'},
                                 {NEXTSTREAMREC, 'w'}, {EVENTINSTANCESET, 'w'}, {INSTANCEATTENDEESET, 'w'}};
// db_FulRemEventSelectForItem
constexpr LOCK_REQUEST k101[] = {
    {ITEMREC, 'r'},      {EVENTREC, 'r'},         {INSTANCEREC, 'r'},        {ATTENDEEREC, 'r'},
    {TIMESTAMPREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// db_SecurityAddOrUpdate
constexpr LOCK_REQUEST k102[] = {{ITEMREC, 'r'}, {SECURITYREC, 'w'}, {TIMESTAMPREC, 'w'}, {REMOTENODEREC, 'r'}};
// db_SecurityDeleted
constexpr LOCK_REQUEST k103[] = {{ITEMREC, 'r'}, {SECURITYREC, 'w'}, {TIMESTAMPREC, 'w'}};
// db_RequestSelectAgendaOfItem
constexpr LOCK_REQUEST k104[] = {{ITEMREC, 'r'}, {REQUESTREC, 'r'}};
// db_SecuritySetForGroup
constexpr LOCK_REQUEST k105[] = {{ITEMREC, 'r'},        {SECURITYREC, 'w'}, {REQUESTREC, 'w'},
                                 {GROUPREC, 'r'},       {MEMBERREC, 'r'},   {GROUPMEMBERSET, 'r'},
                                 {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_EvInstCopy
constexpr LOCK_REQUEST k106[] = {{ITEMREC, 'r'},     {SECURITYREC, 'r'},      {REMOTENODEREC, 'r'},
                                 {STREAMREC, 'w'},   {EVENTREC, 'w'},         {NEXTEVENTREC, 'w'},
                                 {INSTANCEREC, 'w'}, {ATTENDEEREC, 'w'},      {TIMESTAMPREC, 'w'},
                                 {EVENTBIN, 'w'},    {EVENTINSTANCESET, 'w'}, {INSTANCEATTENDEESET, 'w'},
                                 {REQUESTREC, 'w'},  {NEXTREQUESTREC, 'w'},   {REQUESTBIN, 'w'}};
// db_ItemSelectByX400
constexpr LOCK_REQUEST k107[] = {{ITEMREC, 'r'}};
// db_SynchKeyForXItemIdGet
constexpr LOCK_REQUEST k108[] = {{ITEMREC, 'r'}, {CLASSREC, 'r'}};
// db_SynchKeyForXItemIdAdd
constexpr LOCK_REQUEST k109[] = {{ITEMREC, 'w'},        {CLASSREC, 'w'},      {NEXTCLASSREC, 'w'},
                                 {CLASSBIN, 'w'},       {REMOTENODEREC, 'r'}, {REQUESTREC, 'w'},
                                 {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_SynchKeyForXItemIdMod
constexpr LOCK_REQUEST k110[] = {{ITEMREC, 'w'},    {CLASSREC, 'w'},       {REMOTENODEREC, 'r'},
                                 {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_SynchKeyForXItemIdDel
constexpr LOCK_REQUEST k111[] = {{ITEMREC, 'w'},        {CLASSREC, 'w'},      {NEXTCLASSREC, 'w'},
                                 {CLASSBIN, 'w'},       {REMOTENODEREC, 'r'}, {REQUESTREC, 'w'},
                                 {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_XItemIdForSynchKeyGet
constexpr LOCK_REQUEST k112[] = {{CLASSREC, 'r'}};
// db_ForeignerDeleteByIdLoc
constexpr LOCK_REQUEST k114[] = {{REMOTENODEREC, 'r'},    {TIMESTAMPREC, 'w'},
                                 {TSKREC, 'w'},           {ITEMREC, 'w'},
                                 {EVENTREC, 'w'},         {GROUPREC, 'w'},
                                 {MEMBERREC, 'w'},        {STREAMREC, 'w'},
                                 {INSTANCEREC, 'w'},      {ATTENDEEREC, 'w'},
                                 {SECURITYREC, 'w'},      {NEXTITEMREC, 'w'},
                                 {NEXTEVENTREC, 'w'},     {NEXTSTREAMREC, 'w'},
                                 {BLOCK48REC, 'w'},       {BLOCK240REC, 'w'},
                                 {BLOCK1200REC, 'w'},     {BLOCK6000REC, 'w'},
                                 {BLOCK30000REC, 'w'},    {ITEMBIN, 'w'},
                                 {EVENTBIN, 'w'},         {STREAMBIN, 'w'},
                                 {GROUPMEMBERSET, 'w'},   {PUBLICGROUPSET, 'w'},
                                 {EVENTINSTANCESET, 'w'}, {INSTANCEATTENDEESET, 'w'},
                                 {REQUESTREC, 'w'},       {NEXTREQUESTREC, 'w'},
                                 {REQUESTBIN, 'w'},       {CLASSREC, 'w'},
                                 {NEXTCLASSREC, 'w'},     {CLASSBIN, 'w'}};
// db_ForeignerDeleteByIdRem
constexpr LOCK_REQUEST k115[] = {{REMOTENODEREC, 'r'},    {TIMESTAMPREC, 'w'},
                                 {TSKREC, 'w'},           {ITEMREC, 'w'},
                                 {EVENTREC, 'w'},         {GROUPREC, 'w'},
                                 {MEMBERREC, 'w'},        {STREAMREC, 'w'},
                                 {INSTANCEREC, 'w'},      {ATTENDEEREC, 'w'},
                                 {SECURITYREC, 'w'},      {NEXTITEMREC, 'w'},
                                 {NEXTEVENTREC, 'w'},     {NEXTSTREAMREC, 'w'},
                                 {BLOCK48REC, 'w'},       {BLOCK240REC, 'w'},
                                 {BLOCK1200REC, 'w'},     {BLOCK6000REC, 'w'},
                                 {BLOCK30000REC, 'w'},    {ITEMBIN, 'w'},
                                 {EVENTBIN, 'w'},         {STREAMBIN, 'w'},
                                 {GROUPMEMBERSET, 'w'},   {PUBLICGROUPSET, 'w'},
                                 {EVENTINSTANCESET, 'w'}, {INSTANCEATTENDEESET, 'w'},
                                 {REQUESTREC, 'w'},       {NEXTREQUESTREC, 'w'},
                                 {REQUESTBIN, 'w'},       {CLASSREC, 'w'},
                                 {NEXTCLASSREC, 'w'},     {CLASSBIN, 'w'}};
// db_MailMessagePost
constexpr LOCK_REQUEST k116[] = {
    {ITEMREC, 'r'}, {STREAMREC, 'w'}, {REQUESTREC, 'w'}, {NEXTREQUESTREC, 'w'}, {REQUESTBIN, 'w'}};
// db_StreamIdByRequestIdGet
constexpr LOCK_REQUEST k117[] = {{STREAMREC, 'r'}, {REQUESTREC, 'r'}};
// db_TskCommentGet
constexpr LOCK_REQUEST k118[] = {{TSKREC, 'r'}, {STREAMREC, 'r'}, {SECURITYREC, 'r'}};
// db_TskCommentReplace
constexpr LOCK_REQUEST k119[] = {{TSKREC, 'w'},        {ITEMREC, 'r'},      {STREAMREC, 'w'},
                                 {BLOCK30000REC, 'w'}, {BLOCK6000REC, 'w'}, {BLOCK1200REC, 'w'},
                                 {BLOCK240REC, 'w'},   {BLOCK48REC, 'w'},   {NEXTSTREAMREC, 'w'},
                                 {STREAMBIN, 'w'}};
// db_TskAttachGet
constexpr LOCK_REQUEST k120[] = {{TSKREC, 'r'}, {STREAMREC, 'r'}, {SECURITYREC, 'r'}};
// db_TskAttachReplace
constexpr LOCK_REQUEST k121[] = {{TSKREC, 'w'},        {ITEMREC, 'r'},      {STREAMREC, 'w'},
                                 {BLOCK30000REC, 'w'}, {BLOCK6000REC, 'w'}, {BLOCK1200REC, 'w'},
                                 {BLOCK240REC, 'w'},   {BLOCK48REC, 'w'},   {NEXTSTREAMREC, 'w'},
                                 {STREAMBIN, 'w'}};
// db_TskDelegate
constexpr LOCK_REQUEST k122[] = {{TSKREC, 'w'}, {ITEMREC, 'r'}, {TSKBIN, 'w'}, {NEXTTSKREC, 'w'}, {STREAMREC, 'w'}};
// db_TskAttach
constexpr LOCK_REQUEST k123[] = {{TSKREC, 'w'}};
// db_TskDetach
constexpr LOCK_REQUEST k124[] = {{TSKREC, 'w'}};
// db_TskAssign
constexpr LOCK_REQUEST k125[] = {
    {TSKREC, 'w'}, {ITEMREC, 'r'}, {STREAMREC, 'w'}, {PROJECTREC, 'r'}, {ATTENDEEREC, 'r'}};
// db_TskLinkToEvent, db_TskLinkToProject
constexpr LOCK_REQUEST k126[] = {{TSKREC, 'w'}, {ATTENDEEREC, 'r'}};
// db_TskOwnerStatusChange
constexpr LOCK_REQUEST k127[] = {{TSKREC, 'w'}};
// db_TskCopy
constexpr LOCK_REQUEST k128[] = {{TSKREC, 'w'},    {ITEMREC, 'r'},    {TSKBIN, 'w'},     {NEXTTSKREC, 'w'},
                                 {STREAMREC, 'w'}, {PROJECTREC, 'r'}, {ATTENDEEREC, 'r'}};
// db_TskTypeGet
constexpr LOCK_REQUEST k129[] = {{TSKREC, 'r'}, {SECURITYREC, 'r'}};
// db_NoteCreate
constexpr LOCK_REQUEST k130[] = {{NOTEREC, 'w'}, {ITEMREC, 'r'}, {NEXTNOTEREC, 'w'}, {NOTEBIN, 'w'}};
// db_NoteUpdate
constexpr LOCK_REQUEST k131[] = {{NOTEREC, 'w'}};
// db_NoteDeleteById
constexpr LOCK_REQUEST k132[] = {{NOTEREC, 'w'}, {NEXTNOTEREC, 'w'}, {NOTEBIN, 'w'}};
// db_NoteGetById
constexpr LOCK_REQUEST k133[] = {{NOTEREC, 'r'}};
// db_NoteSelect
constexpr LOCK_REQUEST k134[] = {{NOTEREC, 'r'}, {ITEMREC, 'r'}};
// db_NoteEnum
constexpr LOCK_REQUEST k135[] = {{NOTEREC, 'r'}};
// db_ProjectCreate
constexpr LOCK_REQUEST k136[] = {{PROJECTREC, 'w'}, {ITEMREC, 'r'}, {NEXTPROJECTREC, 'w'}, {PROJECTBIN, 'w'}};
// db_ProjectUpdate
constexpr LOCK_REQUEST k137[] = {{TSKREC, 'w'}, {PROJECTREC, 'w'}};
// db_ProjectDeleteById
constexpr LOCK_REQUEST k138[] = {{TSKREC, 'w'}, {PROJECTREC, 'w'}, {NEXTPROJECTREC, 'w'}, {PROJECTBIN, 'w'}};
// db_ProjectGetById
constexpr LOCK_REQUEST k139[] = {{PROJECTREC, 'r'}};
// db_ProjectSelect
constexpr LOCK_REQUEST k140[] = {{PROJECTREC, 'r'}, {ITEMREC, 'r'}};
// db_ProjectEnum
constexpr LOCK_REQUEST k141[] = {{PROJECTREC, 'r'}};
// db_ItemSelectForGrantee
constexpr LOCK_REQUEST k142[] = {{ITEMREC, 'r'}, {SECURITYREC, 'r'}};
// db_ItemSelectByXItemIdList
constexpr LOCK_REQUEST k143[] = {{ITEMREC, 'r'}};
// db_NodeGetForXItemId
constexpr LOCK_REQUEST k144[] = {{ITEMREC, 'r'}, {REMOTENODEREC, 'r'}};
// db_GetEventDataToSend
constexpr LOCK_REQUEST k146[] = {{ITEMREC, 'r'},       {EVENTREC, 'r'},         {CLASSREC, 'r'},
                                 {INSTANCEREC, 'r'},   {ATTENDEEREC, 'r'},      {TIMESTAMPREC, 'r'},
                                 {REMOTENODEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// db_EventGetByXAttendeeId
constexpr LOCK_REQUEST k147[] = {{ITEMREC, 'r'},     {EVENTREC, 'r'},         {INSTANCEREC, 'r'},
                                 {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// db_ResourceSelect
constexpr LOCK_REQUEST k148[] = {{ITEMREC, 'r'}, {REMOTENODEREC, 'r'}};
// db_GroupSelectByName
constexpr LOCK_REQUEST k149[] = {{GROUPREC, 'r'}, {MEMBERREC, 'r'}, {SECURITYREC, 'r'}};
// db_SchedBaseClose
constexpr LOCK_REQUEST k150[] = {{ITEMREC, 'r'}};
// db_ItemSelectForGrantor
constexpr LOCK_REQUEST k152[] = {{ITEMREC, 'r'}, {SECURITYREC, 'r'}};
// db_TskStreamsCopy
constexpr LOCK_REQUEST k153[] = {{TSKREC, 'r'},       {ITEMREC, 'r'},       {TSKBIN, 'r'},
                                 {NEXTTSKREC, 'r'},   {STREAMREC, 'w'},     {BLOCK30000REC, 'w'},
                                 {BLOCK6000REC, 'w'}, {BLOCK1200REC, 'w'},  {BLOCK240REC, 'w'},
                                 {BLOCK48REC, 'w'},   {NEXTSTREAMREC, 'w'}, {STREAMBIN, 'w'}};
// db_InstanceSelectForOwner
constexpr LOCK_REQUEST k154[] = {{ITEMREC, 'r'},     {EVENTREC, 'r'},         {INSTANCEREC, 'r'},
                                 {ATTENDEEREC, 'r'}, {EVENTINSTANCESET, 'r'}, {INSTANCEATTENDEESET, 'r'}};
// db_InstanceEnum
constexpr LOCK_REQUEST k155[] = {{ITEMREC, 'r'}, {EVENTREC, 'r'}, {INSTANCEREC, 'r'}, {ATTENDEEREC, 'r'}};
// db_TskSelectActive
constexpr LOCK_REQUEST k156[] = {{TSKREC, 'r'}, {ITEMREC, 'r'}, {SECURITYREC, 'r'}};
// db_TimeZoneForItemGet
constexpr LOCK_REQUEST k157[] = {{ITEMREC, 'r'}};
// EventStreamsCleanUp
constexpr LOCK_REQUEST k158[] = {{EVENTREC, 'w'}};
// db_ItemResidueDeleteById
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
// db_EventResidueDeleteById
constexpr LOCK_REQUEST k160[] = {{EVENTREC, 'w'},     {STREAMREC, 'w'},        {NEXTEVENTREC, 'w'},
                                 {INSTANCEREC, 'w'},  {ATTENDEEREC, 'w'},      {EVENTBIN, 'w'},
                                 {TIMESTAMPREC, 'w'}, {EVENTINSTANCESET, 'w'}, {INSTANCEATTENDEESET, 'w'},
                                 {TSKREC, 'w'}};

constexpr std::span<const LOCK_REQUEST> kReserved{};

// Slots 36, 46 to 50, 113, 145, 151 and 161 are reserved: empty.
constexpr std::array<std::span<const LOCK_REQUEST>, kLockSetCount> kLockSets = {
    k0,   k1,   k2,        k3,   k4,   k5,       k6,   k7,        k8,        k9,        k10,       k11,       k12,
    k13,  k14,  k15,       k16,  k17,  k18,      k19,  k20,       k21,       k22,       k23,       k24,       k25,
    k26,  k27,  k28,       k29,  k30,  k31,      k32,  k33,       k34,       k35,       kReserved, k37,       k38,
    k39,  k40,  k41,       k42,  k43,  k44,      k45,  kReserved, kReserved, kReserved, kReserved, kReserved, k51,
    k52,  k53,  k54,       k55,  k56,  k57,      k58,  k59,       k60,       k61,       k62,       k63,       k64,
    k65,  k66,  k67,       k68,  k69,  k70,      k71,  k72,       k73,       k74,       k75,       k76,       k77,
    k78,  k79,  k80,       k81,  k82,  k83,      k84,  k85,       k86,       k87,       k88,       k89,       k90,
    k91,  k92,  k93,       k94,  k95,  k96,      k97,  k98,       k99,       k100,      k101,      k102,      k103,
    k104, k105, k106,      k107, k108, k109,     k110, k111,      k112,      kReserved, k114,      k115,      k116,
    k117, k118, k119,      k120, k121, k122,     k123, k124,      k125,      k126,      k127,      k128,      k129,
    k130, k131, k132,      k133, k134, k135,     k136, k137,      k138,      k139,      k140,      k141,      k142,
    k143, k144, kReserved, k146, k147, k148,     k149, k150,      kReserved, k152,      k153,      k154,      k155,
    k156, k157, k158,      k159, k160, kReserved};

}  // namespace

std::span<const LOCK_REQUEST> LockSetItems(std::int32_t n) {
  if (n < 0 || n >= kLockSetCount) return {};
  return kLockSets[static_cast<std::size_t>(n)];
}

MV_Status SetLock(SessionContext& ctx, std::int32_t n) {
  if (n < 0 || n >= kLockSetCount) return CAL_LOCKSET_OUT_OF_RANGE;
  const std::span<const LOCK_REQUEST> items = kLockSets[static_cast<std::size_t>(n)];
  if (items.empty()) {
    pl::set_last_error(0);  // left behind by earlier calls that succeeded
    WriteErrLogFormat(LOCKSET_LOG, "SetLock: lock #%u is not set", static_cast<std::uint32_t>(n));
    return CAL_LOCKSET_NOT_SET;
  }
  const DB_STATUS st = d_lock(static_cast<std::int32_t>(items.size()), items.data(), ctx.task, ctx.nodeDb);
  // -30 only announces a recovery by another user; the locks are granted.
  if (st == 0 || st == DBE_RECOVERY_NOTICE) return 0;
  return DbFailure(LOCKSET_LOG, CAL_LOCKSET_REFUSED, st, "SetLock", "d_lock");
}
