// Notes: short dated texts of one owner (day notes), local to the node and
// never propagated. The db_ operations create, read, rewrite, delete, select
// and page through them; the owner cascades run inside an item's deletion or
// replacement.
//
// Who sees a note: its owner, the local ZWSOP and, for a public note,
// everybody. The selection and its pages apply the same rule as the read by
// id, so that a private note never reaches another user through them.
//
// The db_ operations take their own lock sets (create 130, update 131,
// delete 132, read 133, select 134, page 135), run one named transaction each
// when they change data and block on the engine's files; failures other than
// their expected statuses are logged under 309. The cascades run inside the
// caller's transaction and lock set (which must hold NOTEREC and the note bin
// for writing) and log under 314.
#pragma once

#include <cstdint>

#include "base/mv_list.h"
#include "base/status.h"
#include "caldb/context.h"
#include "schema/records.h"

// Mode 0. The acting item (a user or resource, signed on) becomes the owner;
// *newId is the new note's id, (0, 0) on failure.
[[nodiscard]] MV_Status db_NoteCreate(SessionContext& ctx, std::uint32_t mode, const kalvor::NoteRec& note,
                                      kalvor::XNoteId* newId);
// `note` is all zero on failure.
[[nodiscard]] MV_Status db_NoteGetById(SessionContext& ctx, std::uint32_t mode, kalvor::XNoteId id,
                                       kalvor::NoteRec* note);
// The owner or the local ZWSOP rewrites the note named by note.xNoteId.
[[nodiscard]] MV_Status db_NoteUpdate(SessionContext& ctx, std::uint32_t mode, const kalvor::NoteRec& note);
// The owner, or the local SYSOP for a note of the local node.
[[nodiscard]] MV_Status db_NoteDeleteById(SessionContext& ctx, std::uint32_t mode, kalvor::XNoteId id);
// Mode 0 fills a new result set of class 11 (made current), mode 1 only
// counts (set id 0). The owner's notes ((0, 0): every owner's) from
// `firstDay` to `lastDay`; the two flag words play no part.
[[nodiscard]] MV_Status db_NoteSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t flags1,
                                      std::uint32_t flags2, kalvor::XItemId owner, std::uint32_t firstDay,
                                      std::uint32_t lastDay, std::uint32_t* setId, std::uint32_t* count);
// One page of a note result set: type 1 from the start, 2 continues. Each
// note goes to `list` (created by the caller with 8-byte XNoteId ids and
// 164-byte NOTEREC data) as the last element.
[[nodiscard]] MV_Status db_NoteEnum(SessionContext& ctx, std::uint32_t enumType, std::uint32_t mode,
                                    std::uint32_t setId, std::uint32_t maxCount, MV_ListHandle list,
                                    std::uint32_t* count, bool* ended);

// Projects: named containers of one owner to which tasks are linked, local to
// the node and never propagated. The db_ operations create, read, rewrite,
// delete, select and page through them; the owner cascades run inside an
// item's deletion or replacement. A project that goes, or that stops being
// public, takes the task links that may no longer name it.
//
// Who sees a project: its owner, the local SYSOP and ZWSOP and, for a public
// project, everybody. The selection and its pages apply the same rule as the
// read by id.
//
// The db_ operations take their own lock sets (create 136, update 137,
// delete 138, read 139, select 140, page 141), run one named transaction each
// when they change data and block on the engine's files; failures other than
// their expected statuses are logged under 309. The cascades run inside the
// caller's transaction and lock set (which must hold PROJECTREC, TSKREC and
// the project bin for writing) and log under 314.

// Selection flag bits (include and exclude words).
enum : std::uint32_t {
  PROJECT_SELECT_OWNERS = 0x1,   // the given owner's projects
  PROJECT_SELECT_PUBLIC = 0x2,   // public projects
  PROJECT_SELECT_PRIVATE = 0x4,  // private projects
};

// Mode 0. The acting item (a user or resource, signed on) becomes the owner;
// *newId is the new project's id, (0, 0) on failure.
[[nodiscard]] MV_Status db_ProjectCreate(SessionContext& ctx, std::uint32_t mode,
                                         const kalvor::ProjectRec& project, kalvor::XProjectId* newId);
// `project` is all zero on failure.
[[nodiscard]] MV_Status db_ProjectGetById(SessionContext& ctx, std::uint32_t mode, kalvor::XProjectId id,
                                          kalvor::ProjectRec* project);
// The owner, the local SYSOP or ZWSOP rewrites the project named by
// project.xProjectId; a public project made private keeps only its owner's
// task links.
[[nodiscard]] MV_Status db_ProjectUpdate(SessionContext& ctx, std::uint32_t mode,
                                         const kalvor::ProjectRec& project);
// The owner, the local SYSOP for a project of the local node, the local ZWSOP
// for one of another node. Every task link to it goes too.
[[nodiscard]] MV_Status db_ProjectDeleteById(SessionContext& ctx, std::uint32_t mode, kalvor::XProjectId id);

// The result of a project selection.
struct ProjectSelection {
  std::uint32_t setId = 0;
  std::uint32_t count = 0;
  bool more = false;          // the maximum count stopped the walk
  kalvor::XProjectId last{};  // the last project counted
};
// Mode 0 fills a new result set of class 12 (made current), mode 1 only
// counts (set id 0). Without an owner ((0, 0)) the public projects; with one
// the owner's and (by the flags) the public ones; `after` ((0, 0): from the
// start) continues a selection, `maxCount` (0: no limit) pages it.
[[nodiscard]] MV_Status db_ProjectSelect(SessionContext& ctx, std::uint32_t mode, std::uint32_t include,
                                         std::uint32_t exclude, kalvor::XItemId owner, kalvor::XProjectId after,
                                         std::uint32_t maxCount, ProjectSelection* out);
// One page of a project result set, as db_NoteEnum: 8-byte XProjectId ids and
// 92-byte PROJECTREC data.
[[nodiscard]] MV_Status db_ProjectEnum(SessionContext& ctx, std::uint32_t enumType, std::uint32_t mode,
                                       std::uint32_t setId, std::uint32_t maxCount, MV_ListHandle list,
                                       std::uint32_t* count, bool* ended);
