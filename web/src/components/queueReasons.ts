export const UPDATING_REASON = "An update is being installed";
